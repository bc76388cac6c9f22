// Anonymous pipes shared with another process. A pipe end is a 32-bit
// platform handle (a descriptor on POSIX); kNoPipe marks one not open.
#pragma once

#include <cstdint>

namespace comm::platform {

using PipeEnd = int32_t;
inline constexpr PipeEnd kNoPipe = -1;

// Creates one pipe at the system's default size, both ends inheritable by
// child processes. False, with both ends untouched, when it fails.
bool pipeCreate(PipeEnd& readEnd, PipeEnd& writeEnd);

// Never waits. True with the number of bytes waiting; false once the pipe
// is broken (every write end closed and nothing left to read) or the end is
// unusable. Bytes written before the last writer left are counted first.
bool pipePeek(PipeEnd readEnd, uint32_t& waiting);

// Waits until at least one byte is there or the pipe is broken; delivers at
// most `count` bytes and answers how many, 0 when broken or failed.
uint32_t pipeRead(PipeEnd readEnd, uint8_t* dest, uint32_t count);

struct PipeWritten {
    uint32_t count;  // bytes the pipe took, 0 on failure
    bool broken;     // nobody will ever read this pipe again
};

// Writes what the pipe takes of `count` bytes. A full pipe is waited on for
// a short while only (about 10 ms), so a peer that stops reading never
// holds the caller: it gets a short count and may try again. Never raises
// SIGPIPE.
PipeWritten pipeWrite(PipeEnd writeEnd, const uint8_t* data, uint32_t count);

// Readies an end this process will write to, so that pipeWrite can keep its
// promise not to wait long. Called once per end, before the first write.
void pipePrepareWriteEnd(PipeEnd writeEnd);

void pipeClose(PipeEnd end);

}  // namespace comm::platform
