#pragma once

#include "data/provider/Delta.h"
#include "data/provider/ReconcileError.h"

#include <QDialog>

class QPushButton;

namespace zr {

class TDataSet;

// The standard reconcile-error dialog: the kind of update, the database's message and the field
// values of the refused record, and one button per action. Closing it aborts.
class TReconcileDialog : public QDialog {
public:
    TReconcileDialog(TDataSet& dataSet, TUpdateKind updateKind, const EReconcileError& error,
                     QWidget* parent = nullptr);

    // The action of the button that closed the dialog; raAbort when it was closed otherwise.
    TReconcileAction Action() const { return action_; }

    // Shows the dialog modally over the active window and returns the chosen action. Where no
    // one can see it (offscreen or minimal platform) it is not shown and answers raAbort.
    static TReconcileAction Execute(TDataSet& dataSet, TUpdateKind updateKind,
                                    const EReconcileError& error);

private:
    QPushButton* AddActionButton(const QString& text, const char* name, TReconcileAction action);

    TReconcileAction action_ = TReconcileAction::raAbort;
};

// Gives the data library its dialogs: the reconcile-error dialog above and a plain message box
// with an OK button. Called once at start-up, after the QApplication exists.
void RegisterDataDialogs();

} // namespace zr
