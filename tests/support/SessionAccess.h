#pragma once

#include "session/Session.h"

namespace zr {

// What tests look at inside a session, beyond what its front-ends may ask: its store, engine
// and journal.
struct SessionAccess {
    static TTaskStore& Store(Session& session) { return session.Store(); }
    static TTaskEngine& Engine(Session& session) { return session.Engine(); }
    static TRunJournal* Journal(Session& session) { return session.Journal(); }
};

} // namespace zr
