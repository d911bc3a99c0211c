#pragma once

#include "data/provider/Delta.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace zr {

class TDataSet;

// What to do with a change that the database refused.
enum class TReconcileAction {
    raSkip,    // keep the change in the change log, go on with the next refused change
    raAbort,   // keep the change and every later refused one in the change log, stop
    raMerge,   // as raSkip
    raCorrect, // as raSkip
    raCancel,  // undo the change: the record gets its values from before it back
    raRefresh, // as raSkip
};

// The error a reconcile handler receives for one refused change.
class EReconcileError : public std::runtime_error {
public:
    explicit EReconcileError(const std::string& message, int errorCode = 0)
        : std::runtime_error(message), ErrorCode(errorCode) {}

    int ErrorCode;
};

// Called for each refused change. dataSet holds that record (see TReconcileDataSet); action
// comes in as raSkip and goes out as the handler's answer.
using TReconcileErrorEvent = std::function<void(TDataSet& dataSet, const EReconcileError& error,
                                                TUpdateKind updateKind, TReconcileAction& action)>;

} // namespace zr
