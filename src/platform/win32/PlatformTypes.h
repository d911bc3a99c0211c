#pragma once

#include <cstdint>

namespace zr {

// The path separator of this platform.
constexpr char PathDelim = '\\';

// The system's process id (a DWORD), held signed: an empty handle holds -1, which must never
// look like a running process.
using ProcessId = std::int64_t;

// The system's hold on a started process (a process HANDLE), kept by ProcessHandle: it is what
// is waited on and what gives the exit code. Its empty value.
using NativeProcessHandle = void*;
constexpr NativeProcessHandle NoProcessHandle = nullptr;

// What an event loop waits on (a HANDLE to an event here, signalled when ready), and its empty
// value.
using NativeWaitHandle = void*;
constexpr NativeWaitHandle NoWaitHandle = nullptr;

// An open file (a HANDLE), and its empty value.
using NativeFileHandle = void*;
constexpr NativeFileHandle NoFileHandle = nullptr;

} // namespace zr
