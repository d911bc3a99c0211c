#pragma once

namespace zr {

// A connection to a database that can be closed, for instance once the network to its server
// was lost.
class IDatabaseConnection {
public:
    virtual ~IDatabaseConnection() = default;
    virtual bool Connected() const = 0;
    // Closes the connection; nothing happens when it is already closed.
    virtual void Close() = 0;
};

} // namespace zr
