/*
 * Defines the layout of the task table and turns its stored records into task definitions.
 * AddTaskFields sets the names and types that TaskDefinitionAt later looks up by name, so a name
 * changed in one must change in the other. TaskDefinitions calls TaskDefinitionAt for each record
 * number, and the small converters replace nulls before a typed read is made.
 */
#include "config/TaskTable.h"

#include "data/table/DataSet.h"

namespace zr {

namespace {

// Monday first: the position here is also the index in TaskDefinition::Days, so reordering the
// names would shift the chosen weekdays.
const char* const kDayFields[7] = {"lundi",    "mardi",  "mercredi", "jeudi",
                                   "vendredi", "samedi", "dimanche"};

// Empty values read as 0 and false.
std::int64_t IntegerOf(const Variant& value) {
    return value.IsNull() ? 0 : value.AsInteger();
}

bool BooleanOf(const Variant& value) {
    return value.IsNull() ? false : value.AsBoolean();
}

TDateTime TimeOf(const Variant& value) {
    return value.IsNull() ? 0 : value.AsDateTime();
}

std::string TextOf(const Variant& value) {
    return value.IsNull() ? std::string() : value.AsString();
}

} // namespace

TaskFields AddTaskFields(TDataSet& table) {
    auto add = [&table](const char* name, FieldType type, int size = 0,
                        bool required = false) -> TField* {
        TFieldDef def;
        def.Name = name;
        def.DataType = type;
        def.Size = size;
        def.Required = required;
        return &table.AddField(def);
    };
    // Braced initialisers run left to right, so the fields are added in the order written; the
    // indexes below rely on it, 1 being actif and 2 being H1.
    TaskFields fields{
        add("nom", FieldType::String, 100, true),
        add("actif", FieldType::Boolean),
        add("H1", FieldType::Time),
        add("H2", FieldType::Time),
        add("H3", FieldType::Time),
        add("ExecOnStart", FieldType::Boolean),
        add("tache", FieldType::String, 500, true),
        add(kDayFields[0], FieldType::Int32),
        add(kDayFields[1], FieldType::Int32),
        add(kDayFields[2], FieldType::Int32),
        add(kDayFields[3], FieldType::Int32),
        add(kDayFields[4], FieldType::Int32),
        add(kDayFields[5], FieldType::Int32),
        add(kDayFields[6], FieldType::Int32),
        add("selectDays", FieldType::Int32),
    };
    fields[1]->DisplayValues = "oui;non";
    fields[2]->EditMask = "!90:00;1;_";
    return fields;
}

TaskDefinition TaskDefinitionAt(const TDataSet& table, int record) {
    const auto value = [&](const char* field) -> const Variant& {
        return table.RecordValue(record, table.FieldByName(field).Index());
    };
    TaskDefinition task;
    task.Name = TextOf(value("nom"));
    task.CommandLine = TextOf(value("tache"));
    const char* const times[3] = {"H1", "H2", "H3"};
    for (std::size_t i = 0; i < 3; ++i) {
        task.Times[i] = TimeOf(value(times[i]));
    }
    task.Active = BooleanOf(value("actif"));
    task.ExecOnStart = BooleanOf(value("ExecOnStart"));
    // Any nonzero number turns the day selection on, while a weekday needs exactly 1: a stored 2
    // gives true here but false in Days.
    task.SelectDays = IntegerOf(value("selectDays")) != 0;
    for (std::size_t i = 0; i < 7; ++i) {
        task.Days[i] = IntegerOf(value(kDayFields[i])) == 1;
    }
    return task;
}

std::vector<TaskDefinition> TaskDefinitions(TDataSet& table) {
    std::vector<TaskDefinition> definitions;
    definitions.reserve(static_cast<std::size_t>(table.RecordCount()));
    for (int record = 0; record < table.RecordCount(); ++record) {
        definitions.push_back(TaskDefinitionAt(table, record));
    }
    // Where the walk the rebuild always made left the cursor; one refresh of the list.
    const TDisabledControls quiet(table);
    // The loop reads by record number, so this is the one cursor move, made while the controls are
    // still disabled.
    table.Last();
    return definitions;
}

} // namespace zr
