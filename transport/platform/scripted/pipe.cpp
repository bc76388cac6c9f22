/*
 * Pipe calls are answered from the script, which also keeps the ends and bytes they were given.
 * Creating, peeking and writing each use up one queued answer per call and fall back to a default
 * once their queue is empty; reads drain `inbound` from the front.
 */
#include "transport/platform/pipe.h"

#include <algorithm>

#include "transport/platform/scripted/script.h"

namespace comm::platform {

using script::Call;

bool pipeCreate(PipeEnd& readEnd, PipeEnd& writeEnd) {
    script::Script& s = record(Call::PipeCreate);
    bool ok = true;
    if (!s.pipe.createOk.empty()) {
        ok = s.pipe.createOk.front();
        s.pipe.createOk.pop_front();
    }
    if (!ok) return false;
    // With `nextEnd` at 5, the read end becomes 5 and the write end 6; a scripted failure uses up
    // no numbers and leaves both arguments unchanged.
    readEnd = s.pipe.nextEnd++;
    writeEnd = s.pipe.nextEnd++;
    return true;
}

bool pipePeek(PipeEnd readEnd, uint32_t& waiting) {
    script::Script& s = record(Call::PipePeek);
    s.pipe.peekEnds.push_back(readEnd);
    // By default a peek succeeds with the bytes still unread; a queued answer replaces this even
    // where it disagrees with `inbound`.
    script::Script::Pipe::PeekAnswer answer{true, static_cast<uint32_t>(s.pipe.inbound.size())};
    if (!s.pipe.peeks.empty()) {
        answer = s.pipe.peeks.front();
        s.pipe.peeks.pop_front();
    }
    if (answer.ok) waiting = answer.waiting;
    return answer.ok;
}

// An empty inbound answers as a broken pipe, so that a test which reads
// more than it scripted fails instead of hanging.
uint32_t pipeRead(PipeEnd readEnd, uint8_t* dest, uint32_t count) {
    script::Script& s = record(Call::PipeRead);
    s.pipe.readEnds.push_back(readEnd);
    const uint32_t n = std::min(count, static_cast<uint32_t>(s.pipe.inbound.size()));
    std::copy_n(s.pipe.inbound.begin(), n, dest);
    s.pipe.inbound.erase(0, n);
    return n;
}

PipeWritten pipeWrite(PipeEnd writeEnd, const uint8_t* data, uint32_t count) {
    script::Script& s = record(Call::PipeWrite);
    script::Script::Pipe::WriteAnswer answer{-1, false};
    if (!s.pipe.writeAnswers.empty()) {
        answer = s.pipe.writeAnswers.front();
        s.pipe.writeAnswers.pop_front();
    }
    // A negative `take` accepts everything; a `take` of 3 for 10 bytes records and reports only
    // the first 3, a short write.
    const uint32_t taken = answer.take < 0 ? count : std::min(count, static_cast<uint32_t>(answer.take));
    s.pipe.writes.push_back({writeEnd, std::string(reinterpret_cast<const char*>(data), taken)});
    return {taken, answer.broken};
}

void pipePrepareWriteEnd(PipeEnd writeEnd) {
    script::Script& s = record(Call::PipePrepareWriteEnd);
    s.pipe.prepared.push_back(writeEnd);
}

void pipeClose(PipeEnd end) {
    script::Script& s = record(Call::PipeClose);
    s.pipe.closed.push_back(end);
}

}  // namespace comm::platform
