#include "app/DBEdit.h"

#include "app/DialogService.h"
#include "app/ErrorBox.h"
#include "data/table/DataError.h"
#include "data/table/Field.h"
#include "platform/DateTime.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QValidator>

#include <optional>

namespace zr {

namespace {

// Appends the input mask text for the edit mask character c.
void AppendMaskCharacter(QString& result, QChar c) {
    switch (c.unicode()) {
    case '0':
        result += QLatin1Char('9'); // digit required
        return;
    case '9':
        result += QLatin1Char('0'); // digit allowed
        return;
    case 'C':
        result += QLatin1Char('X');
        return;
    case 'c':
        result += QLatin1Char('x');
        return;
    case 'L':
    case 'l':
    case 'A':
    case 'a':
    case '#':
    case '>':
    case '<':
        result += c;
        return;
    case ':':
    case '/':
    case '-':
    case ' ':
    case '.':
    case ',':
        result += c;
        return;
    default:
        // Literal characters that are special in the input mask syntax are escaped.
        if (QStringLiteral("NnXxDdHhBb[]{}").contains(c)) {
            result += QLatin1Char('\\');
        }
        result += c;
        return;
    }
}

// Holds a string field's box to the field's Size characters, counted as the field counts them:
// one per code point. Qt's own maximum length counts UTF-16 units, so it would cut a text the
// field holds whole (an emoji takes two). Typing or pasting past the size is refused, never cut.
class FieldSizeValidator : public QValidator {
public:
    FieldSizeValidator(int size, QObject* parent) : QValidator(parent), size_(size) {}

    State validate(QString& input, int& /*position*/) const override {
        return input.toUcs4().size() <= size_ ? Acceptable : Invalid;
    }

private:
    qsizetype size_;
};

// A time as the user may type it, in the form the field reads: "8h30" and "8 h 30" give "8:30",
// "8h" gives "8:00", "0830" gives "08:30"; anything else is left as it is.
QString TimeInFieldForm(const QString& typed) {
    static const QRegularExpression hours(QStringLiteral("^(\\d{1,2})\\s*[hH]\\s*(\\d{2})?$"));
    // "0830" and "830" as a clock shows them without their colon.
    static const QRegularExpression digits(QStringLiteral("^(\\d{1,2})(\\d{2})$"));
    QRegularExpressionMatch match = hours.match(typed.trimmed());
    if (!match.hasMatch()) {
        match = digits.match(typed.trimmed());
    }
    if (!match.hasMatch()) {
        return typed.trimmed();
    }
    const QString minutes = match.captured(2);
    return match.captured(1) + QLatin1Char(':') +
           (minutes.isEmpty() ? QStringLiteral("00") : minutes);
}

} // namespace

QString TimeText(TDateTime time) {
    // Whole minutes of the day; a time kept with seconds shows its minute.
    const double fraction = time - static_cast<double>(static_cast<long long>(time));
    const int minutes = static_cast<int>(fraction * 24 * 60 + 1e-6) % (24 * 60);
    return QStringLiteral("%1:%2")
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString InputMaskOf(const std::string& editMask) {
    if (editMask.empty()) {
        return {};
    }
    // Sections: the mask, whether literals are saved, the blank character.
    const QString text = QString::fromStdString(editMask);
    const QStringList sections = text.split(QLatin1Char(';'));
    const QString mask = sections.value(0);
    const QString blank =
        sections.size() > 2 && !sections[2].isEmpty() ? sections[2].left(1) : QStringLiteral("_");
    QString result;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask[i];
        if (c == QLatin1Char('!')) {
            continue; // blanks kept at either end: no equivalent, nothing lost
        }
        if (c == QLatin1Char('\\') && i + 1 < mask.size()) {
            result += QLatin1Char('\\');
            result += mask[++i];
            continue;
        }
        AppendMaskCharacter(result, c);
    }
    return result + QLatin1Char(';') + blank;
}

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
    link_.OnDataChange = [this] { Reset(); };
    link_.OnUpdateData = [this] { UpdateData(); };
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::OnTextEdited);
}

void TDBEdit::SetDataField(TDataSet* dataSet, const std::string& fieldName) {
    link_.SetDataField(dataSet, fieldName);
    if (TField* field = Field()) {
        // The time boxes take every usual spelling ("8:30", "08:30", "8h30", "8h"): no mask.
        setInputMask(IsTimeField() ? QString() : InputMaskOf(field->EditMask));
        const bool sized = (field->DataType() == FieldType::String ||
                            field->DataType() == FieldType::WideString) &&
                           field->Size() > 0;
        setValidator(sized ? new FieldSizeValidator(field->Size(), this) : nullptr);
        setReadOnly(field->ReadOnly());
    }
    Reset();
}

bool TDBEdit::IsTimeField() const {
    return Field() != nullptr && Field()->DataType() == FieldType::Time;
}

void TDBEdit::Reset() {
    QString value;
    if (TField* field = Field()) {
        if (IsTimeField() && !field->IsNull() && field->Value().Type() != VarType::String) {
            value = TimeText(field->AsDateTime());
        } else {
            value = QString::fromStdString(field->AsString());
        }
    }
    showing_ = true;
    setText(value);
    showing_ = false;
    modified_ = false;
    exitFailed_ = false;
}

TDBEdit* TDBEdit::FailedExit() {
    auto* box = qobject_cast<TDBEdit*>(QApplication::focusWidget());
    return box != nullptr && box->exitFailed_ ? box : nullptr;
}

bool TDBEdit::TextIsEmpty() const {
    if (inputMask().isEmpty()) {
        return text().trimmed().isEmpty();
    }
    // A masked box reads back its literals even when nothing was typed.
    for (const QChar c : text()) {
        if (c.isLetterOrNumber()) {
            return false;
        }
    }
    return true;
}

void TDBEdit::UpdateData() {
    TField* field = Field();
    if (!modified_ || field == nullptr) {
        return;
    }
    if (TextIsEmpty()) {
        field->Clear();
    } else if (IsTimeField()) {
        const QString typed = text().trimmed();
        try {
            field->SetAsString(TimeInFieldForm(typed).toStdString());
        } catch (const DataError&) {
            throw DataError(QStringLiteral("« %1 » n'est pas une heure correcte pour « %2 ». "
                                           "Écrivez-la par exemple 8:30, 08:30, 8h30 ou 8h.")
                                .arg(typed, accessibleName())
                                .toStdString());
        }
    } else {
        field->SetAsString(text().toStdString());
    }
    modified_ = false;
    exitFailed_ = false;
}

bool TDBEdit::RunGuard(const std::function<void()>& handler) {
    return Guard ? Guard(handler) : RunGuarded(this, handler);
}

void TDBEdit::OnTextEdited() {
    if (showing_) {
        return;
    }
    exitFailed_ = false;
    if (!link_.Editing()) {
        if (!RunGuard([this] { link_.Edit(); })) {
            Reset();
            return;
        }
    }
    modified_ = true;
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
    // Another window taking the focus (a message box, the tray menu) is not leaving the box.
    const Qt::FocusReason reason = event->reason();
    if (modified_ && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        const std::optional<QString> error = CaptureError([this] { UpdateData(); });
        if (error) {
            // The focus comes back here at once; the box is shown once the click or key that
            // moved the focus has been handled (and ignored, see FailedExit).
            QLineEdit::focusOutEvent(event);
            exitFailed_ = true;
            setFocus(Qt::OtherFocusReason);
            selectAll();
            QTimer::singleShot(
                0, this, [this, message = *error] { DialogService::ShowError(window(), message); });
            return;
        }
    }
    QLineEdit::focusOutEvent(event);
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && modified_) {
        Reset();
        selectAll();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace zr
