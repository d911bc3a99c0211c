#pragma once

#include "data/packet/DataPacket.h"
#include "data/provider/Delta.h"

#include <string>
#include <vector>

namespace zr {

// How updates and deletions find their record in the database.
enum class TUpdateMode {
    upWhereAll,     // every pfInWhere field with its original value
    upWhereChanged, // the key fields and the changed pfInWhere fields
    upWhereKeyOnly, // the pfInKey fields alone
};

// The rows a provider returns: a data packet, per packet field its ProviderFlags, and the
// command that read them, which the client sends back with its changes.
struct TProviderPacket {
    DataPacket Packet;
    std::vector<unsigned> ProviderFlags;
    std::string CommandText;
};

// The application server of a client dataset: reads records with a command, runs commands and
// writes a client's change log back to the database.
class TDataSetProvider {
public:
    virtual ~TDataSetProvider() = default;

    // Runs commandText (the provider's own command when empty) and returns every row.
    virtual TProviderPacket GetRecords(const std::string& commandText) = 0;
    // Runs commandText, which returns no rows.
    virtual void Execute(const std::string& commandText) = 0;
    // Writes the changes of delta, each in its order. With maxErrors -1 every change is tried
    // and the accepted ones are kept; otherwise, once more than maxErrors changes were refused,
    // everything is rolled back and nothing more is tried.
    virtual TApplyResult ApplyUpdates(const TDelta& delta, int maxErrors) = 0;

    TUpdateMode UpdateMode = TUpdateMode::upWhereAll;
};

} // namespace zr
