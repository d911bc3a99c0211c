#pragma once

#include "data/provider/Delta.h"
#include "data/provider/ReconcileError.h"

#include <functional>
#include <string>

namespace zr {

class TDataSet;

// The dialogs the data library opens, supplied by the program at start-up (the core shows no
// window itself). Until one is registered the call does nothing: a message is not shown and a
// reconcile error keeps the action it was proposed.

// A plain message box with an OK button.
using ShowMessageHook = std::function<void(const std::string& message)>;
// The standard reconcile-error dialog: shows the kind of update, the message and the field
// values of dataSet's record and returns the action the user chose.
using ReconcileDialogHook = std::function<TReconcileAction(
    TDataSet& dataSet, TUpdateKind updateKind, const EReconcileError& error)>;

// Each returns the hook it replaces, so that a test can put it back.
ShowMessageHook SetShowMessageHook(ShowMessageHook hook);
ReconcileDialogHook SetReconcileDialogHook(ReconcileDialogHook hook);

void ShowMessage(const std::string& message);
// The dialog's answer, or proposed when no dialog is registered.
TReconcileAction HandleReconcileError(TDataSet& dataSet, TUpdateKind updateKind,
                                      const EReconcileError& error, TReconcileAction proposed);

} // namespace zr
