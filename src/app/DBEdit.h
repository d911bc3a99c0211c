#pragma once

#include "app/FieldDataLink.h"
#include "platform/DateTime.h"

#include <QLineEdit>

#include <functional>
#include <string>

namespace zr {

// An edit box bound to a field of the current record. It shows the field as text (a time in
// the user's time format) and writes the text back when the user leaves the box or the record
// is posted; an empty text empties the field. Typing starts editing the record.
class TDBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    void SetDataField(TDataSet* dataSet, const std::string& fieldName);
    TField* Field() const { return link_.Field(); }

    // True while the text differs from what the field last showed.
    bool Modified() const { return modified_; }
    // Shows the field's value again, dropping what was typed.
    void Reset();
    // Writes the text into the field when it was changed (raises when it does not convert;
    // the field then keeps its value).
    void UpdateData();

    // Runs a handler of this box and reports its error (the frame's error box by default).
    std::function<bool(const std::function<void()>&)> Guard;

    // The bound box that holds the focus after the user failed to leave it (its text did not
    // convert), or nullptr. Clicks elsewhere are ignored until the text is corrected, so that
    // the same error is not reported twice.
    static TDBEdit* FailedExit();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool RunGuard(const std::function<void()>& handler);
    void OnTextEdited();
    bool IsTimeField() const;
    bool TextIsEmpty() const;

    TFieldDataLink link_;
    bool modified_ = false;
    bool showing_ = false;
    bool exitFailed_ = false;
};

// A time of day as the time boxes show it: "HH:MM".
QString TimeText(TDateTime time);

// The input mask of a field's edit mask ("!90:00;1;_" gives "09:99;_"), empty when none.
QString InputMaskOf(const std::string& editMask);

} // namespace zr
