#pragma once

#include <string>

namespace zr {

// What became of a request that can be refused (start a task now, stop a run, reload, ...):
// Done, or a French message saying why not. The expected refusals travel as this value; an
// exception means the program could not go on with the request at all.
struct ActionResult {
    bool Done = false;
    std::string Message;
};

} // namespace zr
