#include "data/table/DataSetUtils.h"

#include "data/table/DataError.h"
#include "data/table/DataSet.h"

#include <exception>

namespace zr {

void CopyFields(TDataSet& source, TDataSet& destination, int firstIndex, int lastIndex) {
    if (lastIndex == 0) {
        lastIndex = source.FieldCount() - 1;
    }
    if (lastIndex < firstIndex) {
        return;
    }
    for (int i = firstIndex; i <= lastIndex; ++i) {
        // Not guarded: a position outside the source's fields reaches the caller.
        const TField& from = source.Fields(i);
        TField* to = destination.FindField(from.FieldName());
        if (to == nullptr) {
            continue;
        }
        try {
            const Variant current = to->Value();
            const Variant value = from.Value();
            if (VarNotEqual(current, value)) {
                to->SetValue(value);
            }
        } catch (const std::exception&) {
            // One field that cannot be written keeps its value; the others are still copied.
        }
    }
}

namespace {

// A text that a destination field would cut makes a different record (a shorter command line
// is another command): the record is refused whole rather than copied cut.
void RefuseTextsThatDoNotFit(TDataSet& source, TDataSet& destination) {
    for (int i = 0; i < source.FieldCount(); ++i) {
        const TField& from = source.Fields(i);
        const TField* to = destination.FindField(from.FieldName());
        if (to != nullptr && !FitsField(to->Def(), from.Value())) {
            throw DataError(Format(msg::FieldTextTooLong, to->FieldName()));
        }
    }
}

} // namespace

void CopyDataSet(TDataSet& source, TDataSet& destination) {
    if (!source.Active()) {
        source.Open();
    }
    if (!destination.Active()) {
        destination.Open();
    }
    source.First();
    while (!source.Eof()) {
        RefuseTextsThatDoNotFit(source, destination);
        destination.Insert();
        CopyFields(source, destination, 0, 0);
        destination.Post();
        source.Next();
    }
}

} // namespace zr
