#include "data/KVRClientDataSet.h"

#include "data/DataSetUtils.h"
#include "platform/Files.h"

#include <exception>
#include <memory>

namespace zr {

void TKVRClientDataSet::CopyFrom(TDataSet& source) {
    CopyDataSet(source, *this);
}

void TKVRClientDataSet::LoadFromFileByCopy(const std::string& fileName) {
    CreateDataSet(); // not guarded: an open dataset or one without fields raises
    if (!FileExists(fileName)) {
        return;
    }
    try {
        auto temporary = std::make_unique<TKVRClientDataSet>();
        temporary->LoadFromFile(fileName);
        CopyFrom(*temporary);
    } catch (const std::exception&) {
        // Every failure of the file and of the copy is swallowed; a record whose post failed
        // is abandoned so the table is left browsing.
    }
    if (State() == DataSetState::Insert || State() == DataSetState::Edit) {
        Cancel();
    }
}

} // namespace zr
