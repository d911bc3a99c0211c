#pragma once

#include "data/ClientDataSet.h"

#include <string>

namespace zr {

// The library's client dataset.
class TKVRClientDataSet : public TClientDataSet {
public:
    TKVRClientDataSet() = default;

    // Copies every record of source into this dataset (CopyDataSet).
    void CopyFrom(TDataSet& source);

    // Creates the dataset empty from its own field definitions (not guarded: an open dataset
    // or one without fields raises), then fills it with the records of the data packet file,
    // swallowing every failure of the file and of the copy. Afterwards the dataset is open, in
    // browse mode, with no pending insertion.
    void LoadFromFileByCopy(const std::string& fileName);
};

} // namespace zr
