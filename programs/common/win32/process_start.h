// The one process start on Windows that puts the new process in a job from
// its first instruction: a process started suspended and put in its job
// after stays suspended for ever, outside any job, when its starter is
// stopped between the two (Wine's own start has that gap too).
#pragma once

#include <cstddef>

#include <windows.h>

namespace common {

// CreateProcessA with `startup` (cb and the standard handles as the caller
// set them) and `flags`, in `job` unless it is nullptr. `inherited`: the
// only handles the process inherits (n of them), or nullptr for every
// inheritable one. false, with GetLastError's error, when none starts.
bool startInJob(const char* program, char* commandLine, DWORD flags, void* environment, const STARTUPINFOA& startup,
                HANDLE job, const HANDLE* inherited, size_t n, PROCESS_INFORMATION& info);

}  // namespace common
