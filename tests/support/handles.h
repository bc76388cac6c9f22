// How many descriptors or handles this process holds: the measure by which
// the real-platform tests see that an object's life leaves none behind.
//
// Linux: the entries of /proc/self/fd. Windows: the process's File objects
// (pipe ends, sockets, ports, files). Wine's GetProcessHandleCount answers
// 0, and the events and threads that Wine and the runtime make come and go,
// so the count of all handles would say nothing there.
#pragma once

namespace support {

// The count, or -1 when it cannot be had.
long openHandles();

#if !defined(_WIN32)
// The descriptors another process of ours holds, or -1.
long openHandlesOf(long pid);
// The threads of this process (the entries of /proc/self/task), or -1.
long threadCount();
#endif

}  // namespace support
