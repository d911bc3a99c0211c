/*
 * Asks the user what to do with a record whose update failed, and connects this dialog and a plain
 * message box to the data code through hooks. Once RegisterDataDialogs has run, the reconcile hook
 * leads to Execute, which builds the dialog from the dataset and the error, shows it modally and
 * returns the chosen action. The constructor copies the texts into widgets, and each button stores
 * its action before closing the dialog, so the answer travels through action_ and not through the
 * dialog's result code.
 */
#include "app/ReconcileDialog.h"

#include "app/DialogService.h"

#include "data/provider/DialogHooks.h"
#include "data/provider/ReconcileDataSet.h"
#include "data/table/DataSet.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace zr {

namespace {

// The switch has no default, so a compiler can warn about a kind it does not list. ukModify leaves
// it by break and shares the last return, which gives every path a value.
QString UpdateKindText(TUpdateKind kind) {
    switch (kind) {
    case TUpdateKind::ukInsert:
        return QStringLiteral("Insertion");
    case TUpdateKind::ukDelete:
        return QStringLiteral("Suppression");
    case TUpdateKind::ukModify:
        break;
    }
    return QStringLiteral("Modification");
}

// A null is shown as an empty cell and never reaches AsString; in the grid it looks the same as an
// empty text.
QString ValueText(const Variant& value) {
    return value.IsNull() ? QString() : QString::fromStdString(value.AsString());
}

} // namespace

// The dataset and the error are read only while the dialog is built; neither reference is kept.
TReconcileDialog::TReconcileDialog(TDataSet& dataSet, TUpdateKind updateKind,
                                   const EReconcileError& error, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Erreur de mise à jour"));
    auto* layout = new QVBoxLayout(this);

    auto* kind =
        new QLabel(QStringLiteral("Type de mise à jour : ") + UpdateKindText(updateKind), this);
    kind->setObjectName(QStringLiteral("LabelUpdateKind"));
    layout->addWidget(kind);

    layout->addWidget(new QLabel(QStringLiteral("Message d'erreur :"), this));
    auto* message = new QPlainTextEdit(QString::fromStdString(error.what()), this);
    message->setObjectName(QStringLiteral("MemoMessage"));
    message->setReadOnly(true);
    message->setMaximumHeight(80);
    layout->addWidget(message);

    // Both versions of each field when the dataset carries them, else the current values.
    auto* record = dynamic_cast<TReconcileDataSet*>(&dataSet);
    // The cast gives nullptr for a dataset of another type. That choice sets the column count here
    // and must agree with the headers and the cells filled below: three columns with the original
    // value, two without.
    auto* grid = new QTableWidget(dataSet.FieldCount(), record != nullptr ? 3 : 2, this);
    grid->setObjectName(QStringLiteral("GridFields"));
    QStringList headers{QStringLiteral("Champ"), QStringLiteral("Valeur modifiée")};
    if (record != nullptr) {
        headers << QStringLiteral("Valeur d'origine");
    }
    grid->setHorizontalHeaderLabels(headers);
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField& field = dataSet.Fields(i);
        grid->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(field.FieldName())));
        if (record != nullptr) {
            // The same index i names the field in the first column and picks its new and old
            // values, so the three cells of a row belong together.
            grid->setItem(i, 1, new QTableWidgetItem(ValueText(record->NewValue(i))));
            grid->setItem(i, 2, new QTableWidgetItem(ValueText(record->OldValue(i))));
        } else {
            grid->setItem(i, 1, new QTableWidgetItem(ValueText(field.Value())));
        }
    }
    grid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grid);

    auto* buttons = new QDialogButtonBox(this);
    // The roles only guide how the box places its buttons: its accepted and rejected signals are
    // not connected here. Closing is done by the click handler that AddActionButton installs, for
    // the reject role too.
    buttons->addButton(
        AddActionButton(QStringLiteral("Ignorer"), "ButtonSkip", TReconcileAction::raSkip),
        QDialogButtonBox::AcceptRole);
    buttons->addButton(AddActionButton(QStringLiteral("Annuler la modification"), "ButtonCancel",
                                       TReconcileAction::raCancel),
                       QDialogButtonBox::AcceptRole);
    buttons->addButton(
        AddActionButton(QStringLiteral("Abandonner"), "ButtonAbort", TReconcileAction::raAbort),
        QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    resize(480, 360);
}

QPushButton* TReconcileDialog::AddActionButton(const QString& text, const char* name,
                                               TReconcileAction action) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    // The action is captured by value because the click comes long after this call has returned.
    // It is stored before accept(), which ends the modal loop in Execute. Every button accepts,
    // even the one that aborts, so only action_ tells them apart.
    connect(button, &QPushButton::clicked, this, [this, action] {
        action_ = action;
        accept();
    });
    return button;
}

// Has the signature the reconcile hook expects, so it can be registered directly. The dialog lives
// on the stack and is gone when the action is returned.
TReconcileAction TReconcileDialog::Execute(TDataSet& dataSet, TUpdateKind updateKind,
                                           const EReconcileError& error) {
    // Built before the platform check, so that the path without a screen can also return Action(),
    // with the value it has when no button was clicked.
    TReconcileDialog dialog(dataSet, updateKind, error, QApplication::activeWindow());
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        // No one could ever answer a modal dialog here: the error goes to the error stream and
        // the dialog counts as closed.
        std::fprintf(stderr, "Erreur de mise à jour : %s\n", error.what());
        return dialog.Action();
    }
    dialog.exec();
    return dialog.Action();
}

// Must run before the data code needs either dialog. Both hooks look up the active window at each
// call, so the box belongs to the window in use at that moment. The message hook drops the answer,
// as OK is the only button.
void RegisterDataDialogs() {
    SetReconcileDialogHook(&TReconcileDialog::Execute);
    SetShowMessageHook([](const std::string& message) {
        DialogService::Show(QApplication::activeWindow(), {QMessageBox::NoIcon,
                                                           QApplication::applicationDisplayName(),
                                                           QString::fromStdString(message),
                                                           {QStringLiteral("OK")}});
    });
}

} // namespace zr
