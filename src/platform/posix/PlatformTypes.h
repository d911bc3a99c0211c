#pragma once

#include <sys/types.h>

namespace zr {

// The path separator of this platform.
constexpr char PathDelim = '/';

// The system's process id. Signed on every platform: an empty handle holds -1, which must
// never look like a running process.
using ProcessId = pid_t;

// The system's hold on a started process, kept by ProcessHandle. None here: the pid itself is
// what waitpid and kill take.
using NativeProcessHandle = int;
constexpr NativeProcessHandle NoProcessHandle = -1;

// What an event loop waits on (a file descriptor here, readable when ready), and its empty
// value.
using NativeWaitHandle = int;
constexpr NativeWaitHandle NoWaitHandle = -1;

// An open file (a file descriptor), and its empty value.
using NativeFileHandle = int;
constexpr NativeFileHandle NoFileHandle = -1;

} // namespace zr
