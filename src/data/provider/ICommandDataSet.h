#pragma once

#include "data/table/Variant.h"

#include <string>

namespace zr {

class TKVRClientDataSet;

// The command operations of a client dataset. Holders get it by converting the dataset and
// never own it: the interface neither keeps the dataset alive nor frees it.
class ICommandDataSet {
public:
    virtual void ExecCommand(const std::string& command) = 0;
    virtual void OpenCommand(const std::string& command) = 0;
    virtual void SetText(const std::string& value) = 0;
    virtual std::string GetText() const = 0;
    virtual Variant GetValue(const std::string& command) = 0;
    virtual TKVRClientDataSet& GetDataSet() = 0;
    virtual void Reset() = 0;

protected:
    ~ICommandDataSet() = default;
};

} // namespace zr
