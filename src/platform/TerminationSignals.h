#pragma once

#include "PlatformTypes.h"

namespace zr {

// Termination requests from outside turned into something an event loop can watch. On POSIX
// (SIGTERM at the end of the session, SIGINT from a terminal, SIGHUP when the controlling
// terminal or session goes away) they become bytes on a pipe whose read end is the handle:
// non-blocking and close-on-exec, so started tasks never inherit it. On Windows (console
// control events: Ctrl+C, Ctrl+Break, console closed, log-off, shut-down; and the end of the
// session told to windows, WM_ENDSESSION, heard by a hidden window of the program's) the handle
// is a manual-reset event, signalled while a request is pending; started tasks never inherit
// it. The end of the session and the console's log-off, shut-down and close wait for the
// program's end before the system may end the process.
//
// The first call installs the handlers and creates the handle; later calls return the same
// one. Returns NoWaitHandle when it could not be set up.
NativeWaitHandle TerminationSignalHandle();

// Takes one pending request: its signal number (SIGTERM, SIGINT, SIGHUP; on Windows SIGINT for
// Ctrl+C and Ctrl+Break, SIGTERM for the others); 0 when nothing is pending.
int ReadTerminationSignal();

// True when a request waits to be taken (ReadTerminationSignal), without taking it: a long
// piece of work asks between two of its steps, so that a stop is served within a second.
bool TerminationPending();

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of ending the
// program by SIGPIPE (a closed standard error, a drainer that was killed). Called first thing
// in main; started programs get the default action back. Nothing to do on Windows.
void IgnoreBrokenPipes();

} // namespace zr
