#pragma once

#include "app/FieldDataLink.h"
#include "data/table/Variant.h"

#include <QCheckBox>

#include <functional>
#include <string>

namespace zr {

// A check box bound to a field of the current record. Checked when the field holds
// ValueChecked, unchecked for ValueUnchecked (or, with OtherValuesUnchecked, any other value
// that is not empty, and with EmptyUnchecked an empty field), undetermined otherwise. A click
// starts editing the record and stores the value of the new state; a click on an undetermined box
// checks it.
class TDBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TDBCheckBox(const QString& text, QWidget* parent = nullptr);

    void SetDataField(TDataSet* dataSet, const std::string& fieldName);
    TField* Field() const { return link_.Field(); }

    Variant ValueChecked = Variant(true);
    Variant ValueUnchecked = Variant(false);
    bool OtherValuesUnchecked = false;
    // An empty field shows unchecked instead of undetermined.
    bool EmptyUnchecked = false;

    // Runs a handler of this box and reports its error (the frame's error box by default).
    std::function<bool(const std::function<void()>&)> Guard;

    // Shows the field's value.
    void Reset();

protected:
    void nextCheckState() override;

private:
    TFieldDataLink link_;
};

} // namespace zr
