/*
 * Keeps two replaceable hooks through which messages and reconcile errors are handed on; with no
 * hook set, a message is dropped and the proposed action is returned.
 */
#include "data/provider/DialogHooks.h"

#include <utility>

namespace zr {

namespace {
// A local static is built on first use, so a hook can be set even while other files' globals are
// being initialised.
ShowMessageHook& MessageHook() {
    static ShowMessageHook hook;
    return hook;
}
ReconcileDialogHook& ReconcileHook() {
    static ReconcileDialogHook hook;
    return hook;
}
} // namespace

ShowMessageHook SetShowMessageHook(ShowMessageHook hook) {
    return std::exchange(MessageHook(), std::move(hook));
}

ReconcileDialogHook SetReconcileDialogHook(ReconcileDialogHook hook) {
    return std::exchange(ReconcileHook(), std::move(hook));
}

void ShowMessage(const std::string& message) {
    if (MessageHook()) {
        MessageHook()(message);
    }
}

TReconcileAction HandleReconcileError(TDataSet& dataSet, TUpdateKind updateKind,
                                      const EReconcileError& error, TReconcileAction proposed) {
    return ReconcileHook() ? ReconcileHook()(dataSet, updateKind, error) : proposed;
}

} // namespace zr
