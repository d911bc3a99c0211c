#include "config/TaskTable.h"

#include "data/table/DataSet.h"

namespace zr {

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
        add("lundi", FieldType::Int32),
        add("mardi", FieldType::Int32),
        add("mercredi", FieldType::Int32),
        add("jeudi", FieldType::Int32),
        add("vendredi", FieldType::Int32),
        add("samedi", FieldType::Int32),
        add("dimanche", FieldType::Int32),
        add("selectDays", FieldType::Int32),
    };
    fields[1]->DisplayValues = "oui;non";
    fields[2]->EditMask = "!90:00;1;_";
    return fields;
}

} // namespace zr
