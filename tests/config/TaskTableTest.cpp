// The task definitions the engine is given, as read from the task table's records: what an
// empty field or an unexpected value means.

#include "config/TaskTable.h"
#include "data/packet/ClientDataSet.h"
#include "data/table/Field.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace {

// "nom | tache | 08:00 - - | active, start-up | days 1000000" (days: Monday first; "every
// day" when none are selected).
std::string Describe(const TaskDefinition& task) {
    std::string text = task.Name + " | " + task.CommandLine + " |";
    // Times are kept in slot order, and a slot of 0 prints as " -", so the position of a time
    // stays visible: H1 at 8:00 and H3 at 9:30 give " 8:0 - 9:30". The numbers are not padded,
    // which is why the expected texts say "8:0".
    for (const TDateTime time : task.Times) {
        if (time == 0) {
            text += " -";
        } else {
            const TimeParts t = DecodeTime(time);
            text += " " + std::to_string(t.hour) + ":" + std::to_string(t.minute);
        }
    }
    text += std::string(" | ") + (task.Active ? "active" : "inactive") +
            (task.ExecOnStart ? ", start-up" : "") + " | ";
    // The weekdays are printed just when SelectDays is set, so a record with selectDays 0 and
    // lundi 1 is expected to end with "every day".
    if (!task.SelectDays) {
        text += "every day";
    } else {
        text += "days ";
        for (const bool day : task.Days) {
            text += day ? '1' : '0';
        }
    }
    return text;
}

using Record = std::vector<std::pair<const char*, Variant>>;

TEST(TaskDefinitionsTest, EachRecordInTableOrder) {
    // Stands for a field that is set explicitly to empty (mercredi below), as opposed to a field
    // the record does not mention.
    const Variant Null;
    const Variant Eight = Variant::FromDateTime(EncodeTime(8, 0, 0));
    const Variant Nine = Variant::FromDateTime(EncodeTime(9, 30, 0));
    struct Case {
        const char* name;
        Record record;
        std::string definition;
    };
    const std::vector<Case> cases = {
        {"every field set",
         {{"nom", "Sauvegarde"},
          {"tache", "/usr/bin/backup --all"},
          {"actif", true},
          {"ExecOnStart", true},
          {"H1", Eight},
          {"H3", Nine},
          {"selectDays", 1},
          {"lundi", 1},
          {"dimanche", 1}},
         "Sauvegarde | /usr/bin/backup --all | 8:0 - 9:30 | active, start-up | days 1000001"},
        {"empty fields read as 0, false and every day",
         {{"nom", "Vide"}, {"tache", "true"}},
         "Vide | true | - - - | inactive | every day"},
        {"a selectDays of 0 means every day, whatever the weekdays say",
         {{"nom", "Chaque jour"}, {"tache", "true"}, {"selectDays", 0}, {"lundi", 1}},
         "Chaque jour | true | - - - | inactive | every day"},
        {"a weekday of 2, 0 or empty is not selected",
         {{"nom", "Semaine"},
          {"tache", "true"},
          {"actif", false},
          {"selectDays", 2},
          {"lundi", 2},
          {"mardi", 1},
          {"mercredi", Null},
          {"jeudi", 0},
          {"vendredi", 1}},
         "Semaine | true | - - - | inactive | days 0100100"},
    };

    TClientDataSet table;
    const TaskFields fields = AddTaskFields(table);
    table.CreateDataSet();
    for (const Case& c : cases) {
        table.Append();
        // Set before the case's own values, so a record naming this field would still win. Fields
        // the record does not name keep what Append gave them.
        fields[14]->SetAsInteger(0); // as the editor inserts a task
        for (const auto& [field, value] : c.record) {
            table.FieldByName(field).SetValue(value);
        }
        table.Post();
    }
    // Leaves the last appended record, so that the final checks on Eof and RecNo show a move made
    // by TaskDefinitions and not the position left by the inserts.
    table.First();

    const std::vector<TaskDefinition> definitions = TaskDefinitions(table);
    // Fatal on a mismatch, because the loop below indexes definitions by the number of cases.
    ASSERT_EQ(definitions.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Describe(definitions[i]), cases[i].definition) << cases[i].name;
    }
    // The table is left on its last record, as the rebuild always left it.
    EXPECT_TRUE(table.Eof());
    // RecNo counts from 1, so with four cases the table must stand on record 4.
    EXPECT_EQ(table.RecNo(), static_cast<int>(cases.size()));
}

TEST(TaskDefinitionsTest, AnEmptyTableGivesNone) {
    TClientDataSet table;
    AddTaskFields(table);
    table.CreateDataSet();
    // The data set exists but holds no record; the result must be an empty list.
    EXPECT_TRUE(TaskDefinitions(table).empty());
}

} // namespace
} // namespace zr
