#pragma once

namespace zr {

// A database transaction of a source dataset.
class ITransaction {
public:
    virtual ~ITransaction() = default;
    // True while a transaction is started and neither committed nor rolled back.
    virtual bool Active() const = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

} // namespace zr
