/*
 * Shows a dataset field as a check box and writes clicks back to it. Data changes reach Reset
 * through the link; a click goes through nextCheckState, which tries to store the value and then
 * calls Reset, so the box follows the field, not the click.
 */
#include "app/DBCheckBox.h"

#include "app/ErrorBox.h"
#include "data/table/Field.h"

namespace zr {

namespace {

// Equal values after conversion; a value that does not convert matches nothing.
bool SameValue(const Variant& value, const Variant& wanted) {
    try {
        return !VarNotEqual(value, wanted);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

TDBCheckBox::TDBCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setTristate(true);
    link_.OnDataChange = [this] { Reset(); };
}

void TDBCheckBox::SetDataField(TDataSet* dataSet, const std::string& fieldName) {
    link_.SetDataField(dataSet, fieldName);
    Reset();
}

void TDBCheckBox::Reset() {
    // Stays partial without a field, or when the value matches neither side and
    // OtherValuesUnchecked is false.
    Qt::CheckState state = Qt::PartiallyChecked;
    if (TField* field = Field()) {
        const Variant value = field->Value();
        if (value.IsNull()) {
            state = EmptyUnchecked ? Qt::Unchecked : Qt::PartiallyChecked;
        } else {
            if (SameValue(value, ValueChecked)) {
                state = Qt::Checked;
            } else if (OtherValuesUnchecked || SameValue(value, ValueUnchecked)) {
                state = Qt::Unchecked;
            }
        }
    }
    setCheckState(state);
}

void TDBCheckBox::nextCheckState() {
    // A partial box becomes checked, as an unchecked one does, so a click never asks for the
    // partial state.
    const bool check = checkState() != Qt::Checked;
    const auto store = [this, check] {
        link_.Edit();
        Field()->SetValue(check ? ValueChecked : ValueUnchecked);
    };
    if (Field() != nullptr) {
        // A Guard, when set, replaces RunGuarded and decides whether store runs.
        if (Guard) {
            Guard(store);
        } else {
            RunGuarded(this, store);
        }
    }
    // The box shows what the field holds, whether the store succeeded or not.
    Reset();
}

} // namespace zr
