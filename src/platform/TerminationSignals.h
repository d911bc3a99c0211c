#pragma once

namespace zr {

// Termination requests from outside (SIGTERM at the end of the session, SIGINT from a terminal,
// SIGHUP when the controlling terminal or session goes away) turned into bytes on a pipe, so an
// event loop can watch them like any other file descriptor.
//
// The first call installs the handlers and creates the pipe; later calls return the same
// descriptor. The read end is non-blocking and close-on-exec (started tasks never inherit it).
// Returns -1 when the pipe or a handler could not be set up.
int TerminationSignalFd();

// Reads one pending signal number from the pipe; 0 when nothing is pending.
int ReadTerminationSignal();

} // namespace zr
