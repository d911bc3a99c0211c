#pragma once

#include "data/provider/Transaction.h"
#include "data/table/DataSet.h"

namespace zr {

// A dataset read from a database, with the transaction it runs in. Its fields carry the
// ProviderFlags a provider uses to write changes back.
class TSourceDataSet : public TDataSet {
public:
    virtual ITransaction& Transaction() = 0;
};

} // namespace zr
