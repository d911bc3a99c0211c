#include "config/TaskTable.h"

#include "data/table/DataSet.h"

namespace zr {

namespace {

const char* const kDayFields[7] = {"lundi",    "mardi",  "mercredi", "jeudi",
                                   "vendredi", "samedi", "dimanche"};

// Empty fields read as 0 and false.
std::int64_t IntegerOf(const TField& field) {
    return field.IsNull() ? 0 : field.AsInteger();
}

bool BooleanOf(const TField& field) {
    return field.IsNull() ? false : field.AsBoolean();
}

TDateTime TimeOf(const TField& field) {
    return field.IsNull() ? 0 : field.AsDateTime();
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

std::vector<TaskDefinition> TaskDefinitions(TDataSet& table) {
    const TField& name = table.FieldByName("nom");
    const TField& active = table.FieldByName("actif");
    const TField* times[3] = {&table.FieldByName("H1"), &table.FieldByName("H2"),
                              &table.FieldByName("H3")};
    const TField& execOnStart = table.FieldByName("ExecOnStart");
    const TField& commandLine = table.FieldByName("tache");
    const TField& selectDays = table.FieldByName("selectDays");
    const TField* days[7];
    for (std::size_t i = 0; i < 7; ++i) {
        days[i] = &table.FieldByName(kDayFields[i]);
    }

    std::vector<TaskDefinition> definitions;
    // The walk moves the cursor the editor's list follows: one refresh at the end is enough.
    const TDisabledControls quiet(table);
    definitions.reserve(static_cast<std::size_t>(table.RecordCount()));
    table.First();
    while (!table.Eof()) {
        TaskDefinition& task = definitions.emplace_back();
        task.Name = name.AsString();
        task.CommandLine = commandLine.AsString();
        for (std::size_t i = 0; i < 3; ++i) {
            task.Times[i] = TimeOf(*times[i]);
        }
        task.Active = BooleanOf(active);
        task.ExecOnStart = BooleanOf(execOnStart);
        task.SelectDays = IntegerOf(selectDays) != 0;
        for (std::size_t i = 0; i < 7; ++i) {
            task.Days[i] = IntegerOf(*days[i]) == 1;
        }
        table.Next();
    }
    return definitions;
}

} // namespace zr
