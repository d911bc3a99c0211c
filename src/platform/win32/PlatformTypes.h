#pragma once

#include <cstdint>

namespace zr {

// The path separator of this platform.
constexpr char PathDelim = '\\';

// The system's process id (a DWORD), held signed: an empty handle holds -1, which must never
// look like a running process.
using ProcessId = std::int64_t;

// What an event loop waits on (a HANDLE to an event here), and its empty value.
using NativeWaitHandle = void*;
constexpr NativeWaitHandle NoWaitHandle = nullptr;

// An open file (a HANDLE), and its empty value.
using NativeFileHandle = void*;
constexpr NativeFileHandle NoFileHandle = nullptr;

} // namespace zr
