#include "programs/door/relay.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "programs/common/door_line.h"
#include "transport/com.h"
#include "transport/pipe.h"

namespace door {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The door's output goes to the caller in pieces of up to this size, as
// much as a pipe holds. A TCP line pauses 1 ms after every send, so the
// piece bounds the rate: at most one piece a pause.
constexpr size_t kDoorPiece = 65535;
// The caller's bytes come as one receive brings them: 2048 at most.
constexpr uint16_t kCallerPiece = 2048;
// How long a door whose call is over is given to end by itself before it
// is hung up.
constexpr int kEndingMs = 250;
// A line of the door's standard error longer than this is logged in pieces.
constexpr size_t kErrorLine = 512;

void setAbort(TCom& line) { std::atomic_ref<uint16_t>(line.Abort).store(1); }
bool aborted(TCom& line) { return std::atomic_ref<uint16_t>(line.Abort).load() != 0; }

// What the relay's threads tell the one that runs the call.
struct Call {
    std::mutex m;
    std::condition_variable changed;
    TPipe* toDoor = nullptr;      // until the caller's side closes it
    bool callerEnded = false;     // the caller hung up, or half-closed
    bool outputEnded = false;     // the door's output ended, or the caller takes no more
    bool errorsEnded = true;      // the door's standard error ended (when we read it)
    bool doorExited = false;
    std::atomic<uint64_t> delivered{0};  // bytes of the door's sent to the caller
    Exit exit;

    template <typename Change>
    void note(Change change) {
        {
            const std::lock_guard<std::mutex> hold(m);
            change();
        }
        changed.notify_all();
    }
};

void callerToDoor(TCom* callerIn, Call* call) {
    TPipe* toDoor = call->toDoor;
    uint8_t bytes[kCallerPiece];
    bool callerLeft = false;
    for (;;) {
        const uint16_t n = callerIn->ReadBytes(bytes, sizeof bytes);
        // The call is over, or the line's owner hangs it up (pipehost's
        // console on a signal).
        if (aborted(*callerIn)) {
            callerLeft = true;
            break;
        }
        if (n == 0) {
            if (callerIn->Carrier() != 1) {
                callerLeft = true;
                break;
            }
            continue;  // a read that brought nothing for the door
        }
        toDoor->SendBytes(bytes, n);
        if (aborted(*toDoor)) break;  // the door's input is gone, or the call is over
    }
    // The door's input ends with our end of it: on pipes, the door reads
    // its end of file.
    call->note([&] {
        delete call->toDoor;
        call->toDoor = nullptr;
        if (callerLeft) call->callerEnded = true;
    });
}

void doorToCaller(intptr_t fromDoor, TCom* callerOut, Wake* wake, Call* call) {
    std::vector<uint8_t> bytes(kDoorPiece);
    for (;;) {
        const size_t n = readDoor(fromDoor, bytes.data(), bytes.size(), *wake);
        if (n == 0) break;  // every writer of the door's output has gone
        callerOut->SendBytes(bytes.data(), static_cast<uint16_t>(n));
        call->delivered += n;
        if (callerOut->Carrier() != 1 || aborted(*callerOut)) break;
    }
    call->note([&] { call->outputEnded = true; });
}

// The door's standard error, a line at a time (CR ends one too, as a
// progress bar draws), into the log until kErrorBytesLogged are there; what
// is left out is counted in one line at the end.
void doorErrors(intptr_t errors, const std::function<void(const std::string&)>* log, Wake* wake, Call* call) {
    uint8_t bytes[1024];
    std::string line;
    size_t logged = 0, leftOut = 0;
    auto take = [&] {
        if (line.empty()) return;
        if (logged + line.size() <= kErrorBytesLogged) {
            (*log)(line);
            logged += line.size();
        } else {
            leftOut += line.size();
            logged = kErrorBytesLogged;  // nothing after a line left out
        }
        line.clear();
    };
    for (;;) {
        const size_t n = readDoor(errors, bytes, sizeof bytes, *wake);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n' || bytes[i] == '\r') {
                take();
            } else {
                line += static_cast<char>(bytes[i]);
                if (line.size() >= kErrorLine) take();
            }
        }
    }
    take();
    if (leftOut > 0) (*log)(std::to_string(leftOut) + " more bytes of standard error left out");
    call->note([&] { call->errorsEnded = true; });
}

void waitForDoor(Process door, Call* call) {
    const Exit e = waitForEnd(door);
    call->note([&] {
        call->exit = e;
        call->doorExited = true;
    });
}

// Until `done`, or until `bound` has passed. `done` may look beyond what
// the threads note (a door's other processes): it is asked again after
// every note and every slice, which grows from 1 ms to 50 ms.
template <typename Done>
bool waitUntil(std::unique_lock<std::mutex>& hold, Call& call, milliseconds bound, Done done) {
    const auto until = Clock::now() + bound;
    milliseconds slice(1);
    while (!done()) {
        const auto now = Clock::now();
        if (now >= until) return false;
        call.changed.wait_for(hold, std::min<Clock::duration>(slice, until - now));
        if (slice < milliseconds(50)) slice *= 2;
    }
    return true;
}

// Until `done`, for as long as the door's bytes keep reaching the caller,
// and for kGraceMs after they stop.
template <typename Done>
bool waitWhileMoving(std::unique_lock<std::mutex>& hold, Call& call, Done done) {
    for (;;) {
        const uint64_t before = call.delivered;
        if (call.changed.wait_for(hold, milliseconds(kGraceMs), done)) return true;
        if (call.delivered == before) return false;
    }
}

}  // namespace

bool serveCaller(TCom& callerIn, TCom& callerOut, const DoorSetup& setup, Exit& end, std::string& reason) {
    const bool pipes = setup.pipes || !havePseudoTerminals();
    Terminal unknown;
    Terminal& terminal = setup.terminal != nullptr ? *setup.terminal : unknown;
    Terminal::State known = terminal.now();
    DoorEnds ends;
    if (pipes ? !openPipes(ends, reason) : !openTerminal(known.columns, known.rows, ends, reason)) return false;
    if (!setup.log && ends.errors != -1) {
        // The door's standard error stays the host's.
        closeEnd(ends.errors);
        closeEnd(ends.doorErrors);
        ends.errors = ends.doorErrors = -1;
    }
    TPipe* toDoor = new (std::nothrow) TPipe;
    if (toDoor == nullptr) {
        reason = "out of memory";
        closeDoorSide(ends);
        closeOurSide(ends);
        return false;
    }
    toDoor->ConnectServer(reinterpret_cast<void*>(intptr_t{-1}), reinterpret_cast<void*>(ends.toDoor));
    ends.toDoor = -1;  // the line's now
    Call call;
    call.toDoor = toDoor;
    if (!pipes) {
        const intptr_t main = ends.fromDoor;
        terminal.attach([main](uint16_t columns, uint16_t rows) { resizeTerminal(main, columns, rows); });
    }

    // The caller's bytes flow from the start: a front's answers about the
    // terminal come with them, and what the caller types meanwhile waits
    // in the door's input.
    std::thread up(callerToDoor, &callerIn, &call);
    terminal.waitUntilKnown(setup.terminalWait);
    known = terminal.now();
    StartSetup start;
    start.argv = setup.command;
    start.environment = doorEnvironment(hostEnvironment(), setup.passedEnvironment, terminalType(known.type),
                                        known.columns, known.rows, setup.call);
    start.terminal = ends.terminal;
    start.input = ends.doorInput;
    start.output = ends.doorOutput;
    start.error = ends.doorErrors;
    Process process;
    const bool started = door::start(start, process, reason);
    closeDoorSide(ends);
    auto stopCallerSide = [&] {
        setAbort(callerIn);
        const std::lock_guard<std::mutex> hold(call.m);
        if (call.toDoor != nullptr) setAbort(*call.toDoor);
    };
    if (!started) {
        stopCallerSide();
        up.join();
        terminal.detach();
        closeOurSide(ends);
        return false;
    }
    endWithHost(process);

    Wake wake;
    std::thread down(doorToCaller, ends.fromDoor, &callerOut, &wake, &call);
    std::thread errors;
    if (ends.errors != -1) {
        call.errorsEnded = false;
        errors = std::thread(doorErrors, ends.errors, &setup.log, &wake, &call);
    }
    std::thread waiter(waitForDoor, process, &call);

    std::unique_lock<std::mutex> hold(call.m);
    call.changed.wait(hold, [&] { return call.callerEnded || call.outputEnded || call.doorExited; });
    // A caller that only half-closed may still read: a door on pipes has
    // read its end of file, and what it writes until it ends goes to the
    // caller. A terminal has no end of file to give; its door is hung up.
    if (pipes && call.callerEnded)
        waitWhileMoving(hold, call, [&] { return call.outputEnded || call.doorExited; });

    // The call is over: the door's whole session (or group) is hung up, as a
    // closed terminal does, asked to end after the grace and ended after
    // that. A door that closed its output, or whose caller has just left
    // (a ZMODEM upload's last acknowledgement), is most often ending: it is
    // given a moment first. The lock is let go while /proc is read and
    // signals are sent, so that the threads can note meanwhile.
    if (!call.doorExited)
        call.changed.wait_for(hold, milliseconds(kEndingMs), [&] { return call.doorExited; });
    auto gone = [&] {
        if (!call.doorExited) return false;
        hold.unlock();
        const bool others = othersRemain(process);
        hold.lock();
        return !others;
    };
    auto send = [&](Ending how) {
        hold.unlock();
        signalDoor(process, how);
        hold.lock();
    };
    if (!gone()) {
        send(Ending::HangUp);
        if (!waitUntil(hold, call, milliseconds(kGraceMs), gone)) {
            send(Ending::Terminate);
            if (!waitUntil(hold, call, milliseconds(kKillAfterMs), gone)) {
                send(Ending::Kill);
                call.changed.wait(hold, [&] { return call.doorExited; });
                waitUntil(hold, call, milliseconds(kGraceMs), gone);
            }
        }
    }
    // Its last bytes go to the caller; once nothing of the door runs, its
    // ends close as soon as they are read.
    waitWhileMoving(hold, call, [&] { return call.outputEnded && call.errorsEnded; });
    hold.unlock();

    stopCallerSide();
    setAbort(callerOut);
    wake.ring();
    up.join();
    down.join();
    if (errors.joinable()) errors.join();
    waiter.join();
    terminal.detach();
    end = call.exit;
    reap(process);
    closeOurSide(ends);
    return true;
}

}  // namespace door
