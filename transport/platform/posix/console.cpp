// The console keyboard on a POSIX terminal: terminal I/O on the controlling
// terminal (/dev/tty), so that redirecting standard input does not feed it.
//
// The terminal is switched out of canonical mode while the process runs, so
// that typed-ahead keys are neither echoed nor held back until Enter and the
// key test sees them, and out of turning line feeds into CR LF, which the
// output stream does itself (output.cpp). Only while the key reader waits are signals off too,
// so that Ctrl+C arrives as 3; outside that wait it ends the program as
// usual. The terminal's own settings come back at the end and when a signal
// ends or stops the process (signals.cpp). Key presses are made from the
// bytes read by the key assembly (keymap.cpp).
//
// The key reader may run on a thread of its own that the process's end
// leaves inside a key wait (pipehost's keys): the terminal's state is then
// shared with the exit handler and the signal handlers, so it is atomic
// (lock-free, hence safe in a handler), and the final give-back lets a
// mode being set on another thread finish first and bars any later one.

#include "transport/platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "transport/terminal/codepage.h"
#include "transport/terminal/keymap.h"
#include "transport/platform/posix/signals.h"

namespace comm::platform {
namespace {

struct Terminal {
    int fd = -1;
    bool attached = false;
    std::atomic<int> usable{0};
    std::atomic<int> changed{0};  // this process has set the terminal's mode
    termios saved{};    // as the process found it
    termios resting{};  // no canonical mode, no echo, signals on
    termios waiting{};  // as resting, signals off
    std::atomic<const termios*> current{nullptr};
    std::atomic<pid_t> setting{0};  // the thread inside apply, 0 for none
    std::atomic<int> givenBack{0};  // for good: the process is ending
    KeyAssembly keys;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<const termios*>::is_always_lock_free);

Terminal term;

int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool inForeground() { return tcgetpgrp(term.fd) == getpgrp(); }

bool stopsOnTerminalChange() {
    struct sigaction now {};
    return sigaction(SIGTTOU, nullptr, &now) != 0 || now.sa_handler != SIG_IGN;
}

// Async-signal-safe. A mode this process set is always undone, also from
// the background when SIGTTOU is ignored (`trap '' TTOU; localcon &`): the
// shell would take the raw mode for its own. Otherwise only the foreground
// may set it: from the background tcsetattr raises SIGTTOU, which would
// stop the process inside a handler that is ending it. At the end, keys
// typed ahead and never read are dropped, so that none of them reach the
// shell as a command line. Not TCSAFLUSH: it first waits for the output to
// drain, with no bound, and a stalled terminal would then hold an ending
// process inside its handler.
//
// A mode that another thread is setting would land after this one: it is
// waited for (one tcsetattr, so a moment; bounded all the same). At the
// end no mode is set any more, so the thread left in a key wait cannot
// take the terminal again before the process has gone. A handler on the
// setting thread itself has interrupted it and waits for nothing.
void giveBack(bool ending) {
    if (ending) term.givenBack = 1;
    const pid_t self = gettid();
    for (int slice = 1, waited = 0; waited < 250; waited += slice, slice = slice < 50 ? slice * 2 : 50) {
        const pid_t busy = term.setting;
        if (busy == 0 || busy == self) break;
        poll(nullptr, 0, slice);
    }
    if (!term.usable || !term.changed) return;
    if (!inForeground() && stopsOnTerminalChange()) return;
    if (ending) tcflush(term.fd, TCIFLUSH);
    tcsetattr(term.fd, TCSANOW, &term.saved);
}

// Back from a stop: take the terminal again, as it was before the stop,
// if it is ours to take.
void takeAgain() {
    const termios* mode = term.current;
    if (term.usable && !term.givenBack && mode != nullptr && inForeground()) tcsetattr(term.fd, TCSANOW, mode);
}

void apply(const termios& mode) {
    term.setting = gettid();
    term.current = &mode;
    // TCSANOW, not TCSAFLUSH: keys typed ahead must survive the switch.
    if (!term.givenBack) {
        if (tcsetattr(term.fd, TCSANOW, &mode) == 0)
            term.changed = 1;
        else if (errno == EIO)
            term.usable = 0;
    }
    term.setting = 0;
}

// True once the terminal has hung up (or the descriptor went bad).
bool hungUp() {
    pollfd p{term.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reads what the terminal holds without waiting. A read of 0 bytes is no
// hang-up by itself: an empty terminal reads so while VMIN is 0, as
// another program on it may set. Only a real hang-up ends the keyboard.
// True when it stopped because the pending bytes are full: more may wait.
bool fill() {
    KeyAssembly& k = term.keys;
    while (term.usable) {
        if (k.count == sizeof k.pending) return true;
        const ssize_t n = read(term.fd, k.pending + k.count, sizeof k.pending - k.count);
        if (n > 0) {
            keysArrived(k, static_cast<size_t>(n), nowMs());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if ((n < 0 && errno == EIO) || hungUp()) term.usable = 0;
        return false;
    }
    return false;
}

// Waits for input; -1 waits for ever.
void waitInput(int timeoutMs) {
    pollfd p{term.fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r >= 0) return;
        if (errno != EINTR) {
            term.usable = 0;
            return;
        }
    }
}

}  // namespace

void consoleAttach() {
    if (term.attached) return;
    term.attached = true;
    term.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // No controlling terminal (a script, a service): no keyboard.
    if (term.fd < 0) return;
    if (tcgetattr(term.fd, &term.saved) != 0) {
        close(term.fd);
        term.fd = -1;
        return;
    }
    term.resting = term.saved;
    term.resting.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    // Enter arrives as 13 and Ctrl+S, Ctrl+Q as keys, as on the PC console.
    term.resting.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    // The output stream writes each line feed as CR LF itself; the
    // terminal's own step would make that CR CR LF.
    term.resting.c_oflag &= ~ONLCR;
    term.resting.c_cc[VMIN] = 1;
    term.resting.c_cc[VTIME] = 0;
    term.waiting = term.resting;
    term.waiting.c_lflag &= ~ISIG;
    term.keys.utf8 = localeIsUtf8();

    term.usable = 1;
    handOverTerminalOnSignals(giveBack, takeAgain);
    apply(term.resting);
}

bool consoleUsable() {
    consoleAttach();
    return term.usable != 0;
}

// A key press counts only once it is whole: an Esc that may still start a
// sequence is a key after the gap, not before, so that ReadByte never waits
// for a key that the key test promised.
bool consoleKeyWaiting() {
    if (!consoleUsable()) return false;
    ConsoleKey key{};
    int waitMs = 0;
    for (;;) {
        const bool more = fill();
        if (nextKey(term.keys, nowMs(), false, key, waitMs) == Assembled::Key) return true;
        // All that was read is no key press; what did not fit may be one.
        if (!more) return false;
    }
}

bool consoleReadKey(ConsoleKey& key) {
    if (!consoleUsable()) return false;
    bool switched = false;
    bool found = false;
    while (term.usable) {
        fill();
        int waitMs = -1;
        const Assembled a = nextKey(term.keys, nowMs(), true, key, waitMs);
        if (a == Assembled::Key) {
            found = true;
            break;
        }
        if (!switched) {
            apply(term.waiting);
            switched = true;
        }
        waitInput(a == Assembled::Wait ? waitMs : -1);
    }
    if (switched && term.usable) apply(term.resting);
    return found;
}

void consoleDiscardInput() {
    if (!consoleUsable()) return;
    tcflush(term.fd, TCIFLUSH);
    keysDiscarded(term.keys);
}

}  // namespace comm::platform
