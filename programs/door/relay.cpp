#include "programs/door/relay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "transport/com.h"
#include "transport/pipe.h"

namespace door {
namespace {

// The door's output goes to the caller in pieces of up to this size, as
// much as a pipe holds. A TCP line pauses 1 ms after every send, so the
// piece bounds the rate: at most one piece a pause.
constexpr uint16_t kDoorPiece = 65535;
// The caller's bytes come as one receive brings them: 2048 at most.
constexpr uint16_t kCallerPiece = 2048;

void setAbort(TCom& line) { std::atomic_ref<uint16_t>(line.Abort).store(1); }
bool aborted(TCom& line) { return std::atomic_ref<uint16_t>(line.Abort).load() != 0; }

// What the relay's threads tell the one that waits for the call's end.
struct Call {
    std::mutex m;
    std::condition_variable changed;
    TPipe* toDoor = nullptr;      // until the caller's side closes it
    bool callerSideDone = false;  // the caller hung up, or the door's input broke
    bool doorSideDone = false;    // the door's output ended, or the caller cannot be sent to
    bool doorExited = false;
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
    for (;;) {
        const uint16_t n = callerIn->ReadBytes(bytes, sizeof bytes);
        if (n == 0) {
            if (callerIn->Carrier() != 1 || aborted(*callerIn)) break;
            continue;  // a read that brought nothing for the door
        }
        toDoor->SendBytes(bytes, n);
        if (aborted(*toDoor)) break;  // the door's input is gone
    }
    // The door's input ends with our end of it.
    call->note([&] {
        delete call->toDoor;
        call->toDoor = nullptr;
        call->callerSideDone = true;
    });
}

void doorToCaller(TPipe* fromDoor, TCom* callerOut, Call* call) {
    static thread_local uint8_t bytes[kDoorPiece];
    for (;;) {
        const uint16_t n = fromDoor->ReadBytes(bytes, sizeof bytes);
        if (n == 0) break;  // every writer of the door's output has gone
        callerOut->SendBytes(bytes, n);
        if (callerOut->Carrier() != 1 || aborted(*callerOut)) break;
    }
    call->note([&] { call->doorSideDone = true; });
}

void waitForDoor(Process door, Call* call) {
    const Exit e = wait(door);
    call->note([&] {
        call->exit = e;
        call->doorExited = true;
    });
}

}  // namespace

bool serveCaller(TCom& callerIn, TCom& callerOut, char* const* command, Exit& end, std::string& reason) {
    TPipe* fromDoor = new (std::nothrow) TPipe;
    Call* call = new (std::nothrow) Call;
    TPipe* toDoor = new (std::nothrow) TPipe;
    if (fromDoor == nullptr || call == nullptr || toDoor == nullptr || fromDoor->Initialize() != 1) {
        reason = "cannot make the pipes";
        delete fromDoor;
        delete call;
        delete toDoor;
        return false;
    }
    keepOutOfChildren(fromDoor->RxPipe);
    keepOutOfChildren(fromDoor->TxPipe);
    Process process;
    const bool started = start(command, fromDoor->PeerRxPipe, fromDoor->PeerTxPipe, process, reason);
    closeEnd(fromDoor->PeerRxPipe);
    closeEnd(fromDoor->PeerTxPipe);
    fromDoor->PeerRxPipe = fromDoor->PeerTxPipe = -1;
    if (!started) {
        delete fromDoor;
        delete call;
        delete toDoor;
        return false;
    }
    // The write end goes to a line of its own, for the caller's side.
    toDoor->ConnectServer(reinterpret_cast<void*>(intptr_t{-1}),
                          reinterpret_cast<void*>(static_cast<intptr_t>(fromDoor->TxPipe)));
    fromDoor->TxPipe = -1;
    call->toDoor = toDoor;

    std::thread up(callerToDoor, &callerIn, call);
    std::thread down(doorToCaller, fromDoor, &callerOut, call);
    std::thread waiter(waitForDoor, process, call);

    using std::chrono::milliseconds;
    std::unique_lock<std::mutex> hold(call->m);
    call->changed.wait(hold, [&] { return call->callerSideDone || call->doorSideDone || call->doorExited; });
    // The door's end: its last bytes go to the caller first.
    if (call->doorExited) call->changed.wait_for(hold, milliseconds(kGraceMs), [&] { return call->doorSideDone; });
    // The caller's side stops reading, and the door's input ends if it
    // has not yet.
    setAbort(callerIn);
    if (call->toDoor != nullptr) setAbort(*call->toDoor);
    auto exited = [&] { return call->doorExited; };
    if (!call->changed.wait_for(hold, milliseconds(kGraceMs), exited)) {
        terminate(process);
        if (!call->changed.wait_for(hold, milliseconds(kKillAfterMs), exited)) {
            kill(process);
            call->changed.wait(hold, exited);
        }
    }
    // A caller that takes nothing more must not hold the door's side.
    setAbort(callerOut);
    end = call->exit;
    const bool outputEnded = call->doorSideDone;
    hold.unlock();

    up.join();
    waiter.join();
    // The door's output can outlive it, held by a process it started: that
    // side is then left to the process's end, with what it uses.
    if (outputEnded) {
        down.join();
        delete fromDoor;
        delete call;
    } else {
        down.detach();
    }
    return true;
}

}  // namespace door
