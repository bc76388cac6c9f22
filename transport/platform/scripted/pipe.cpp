#include "transport/platform/pipe.h"

#include <algorithm>

#include "transport/platform/scripted/script.h"

namespace comm::platform {

using script::Call;

namespace {

script::Script& record(Call c) {
    script::Script& s = script::current();
    s.calls.push_back(c);
    if (s.onCall) s.onCall(c);
    return s;
}

}  // namespace

bool pipeCreate(PipeEnd& readEnd, PipeEnd& writeEnd) {
    script::Script& s = record(Call::PipeCreate);
    bool ok = true;
    if (!s.pipeCreateOk.empty()) {
        ok = s.pipeCreateOk.front();
        s.pipeCreateOk.pop_front();
    }
    if (!ok) return false;
    readEnd = s.nextPipeEnd++;
    writeEnd = s.nextPipeEnd++;
    return true;
}

bool pipePeek(PipeEnd readEnd, uint32_t& waiting) {
    script::Script& s = record(Call::PipePeek);
    s.pipePeekEnds.push_back(readEnd);
    script::Script::PipePeekAnswer answer{true, static_cast<uint32_t>(s.inbound.size())};
    if (!s.pipePeeks.empty()) {
        answer = s.pipePeeks.front();
        s.pipePeeks.pop_front();
    }
    if (answer.ok) waiting = answer.waiting;
    return answer.ok;
}

// An empty inbound answers as a broken pipe, so that a test which reads
// more than it scripted fails instead of hanging.
uint32_t pipeRead(PipeEnd readEnd, uint8_t* dest, uint32_t count) {
    script::Script& s = record(Call::PipeRead);
    s.pipeReadEnds.push_back(readEnd);
    const uint32_t n = std::min(count, static_cast<uint32_t>(s.inbound.size()));
    std::copy_n(s.inbound.begin(), n, dest);
    s.inbound.erase(0, n);
    return n;
}

PipeWritten pipeWrite(PipeEnd writeEnd, const uint8_t* data, uint32_t count) {
    script::Script& s = record(Call::PipeWrite);
    script::Script::PipeWriteAnswer answer{-1, false};
    if (!s.pipeWriteAnswers.empty()) {
        answer = s.pipeWriteAnswers.front();
        s.pipeWriteAnswers.pop_front();
    }
    const uint32_t taken = answer.take < 0 ? count : std::min(count, static_cast<uint32_t>(answer.take));
    s.pipeWrites.push_back({writeEnd, std::string(reinterpret_cast<const char*>(data), taken)});
    return {taken, answer.broken};
}

void pipePrepareWriteEnd(PipeEnd writeEnd) {
    script::Script& s = record(Call::PipePrepareWriteEnd);
    s.pipePrepared.push_back(writeEnd);
}

void pipeClose(PipeEnd end) {
    script::Script& s = record(Call::PipeClose);
    s.pipeClosed.push_back(end);
}

}  // namespace comm::platform
