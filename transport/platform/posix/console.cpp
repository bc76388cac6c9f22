// The console keyboard on a POSIX terminal: the controlling terminal
// (/dev/tty), so that redirecting standard input does not feed it.
//
// The terminal is switched out of canonical mode while the process runs, so
// that typed-ahead keys are neither echoed nor held back until Enter and the
// key test sees them. Only while the key reader waits are signals off too,
// so that Ctrl+C arrives as 3; outside that wait it ends the program as
// usual. The terminal's own settings come back at exit and when a signal
// ends or stops the process.
//
// Terminals send escape sequences for keys without a character; they are
// decoded here into the PC console's key presses (scan codes).

#include "transport/platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "transport/platform/posix/keymap.h"

namespace comm::platform {
namespace {

// How long an Esc waits for the rest of a sequence the terminal sends in
// one write; a person cannot type the next key that fast.
constexpr int kSequenceGapMs = 50;

struct Terminal {
    int fd = -1;
    bool attached = false;
    volatile sig_atomic_t usable = 0;
    termios saved{};    // as the process found it
    termios resting{};  // no canonical mode, no echo, signals on
    termios waiting{};  // as resting, signals off
    const termios* volatile current = nullptr;
    uint8_t pending[32];  // bytes read from the terminal, not yet a key
    size_t count = 0;
};

Terminal term;

// Every signal whose default action ends the process (with or without a
// core dump), as POSIX gives them everywhere; the real-time ones follow.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};

// Set when the stop handler has put SIGTSTP back to its default to stop
// the process; the continue handler then takes it over again.
volatile sig_atomic_t stopHandedBack = 0;

// Only the terminal's foreground may set its mode. From the background,
// tcsetattr raises SIGTTOU, which would stop the process inside a handler
// that is ending it, and the mode there is the foreground job's (the
// shell's, once it has taken the terminal back).
bool inForeground() { return tcgetpgrp(term.fd) == getpgrp(); }

void restoreSaved() {
    if (term.usable && inForeground()) tcsetattr(term.fd, TCSANOW, &term.saved);
}

void apply(const termios& mode) {
    term.current = &mode;
    // TCSANOW, not TCSAFLUSH: keys typed ahead must survive the switch.
    if (tcsetattr(term.fd, TCSANOW, &mode) != 0 && errno == EIO) term.usable = 0;
}

bool install(int sig, void (*handler)(int)) {
    struct sigaction act {};
    act.sa_handler = handler;
    // Every other signal waits until the handler is done: a stop arriving
    // between an ending handler's restore and the end would leave the
    // terminal in whatever state the stop and continue made of it.
    sigfillset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    return sigaction(sig, &act, nullptr) == 0;
}

// Restores the terminal, then lets the signal act as it would have: end
// the process, or stop it until SIGCONT. The signal is blocked here, so
// the raised one acts once the handler returns.
void restoreAndRedeliver(int sig) {
    const int saved = errno;
    restoreSaved();
    if (sig == SIGTSTP) stopHandedBack = 1;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);  // sigaction, unlike signal, is safe here
    raise(sig);
    errno = saved;
}

// Back from a stop: take the terminal again, as it was before the stop,
// if it is ours to take.
void onContinue(int) {
    const int saved = errno;
    // SIGTSTP is taken over again only if it is still at the default this
    // process's own stop left: a disposition the program set is its own.
    struct sigaction now {};
    if (stopHandedBack && sigaction(SIGTSTP, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
        install(SIGTSTP, restoreAndRedeliver);
    stopHandedBack = 0;
    if (term.usable && term.current != nullptr && inForeground()) tcsetattr(term.fd, TCSANOW, term.current);
    errno = saved;
}

// Only signals still at their default are taken over: a program that
// ignores or handles one keeps its own choice.
bool takeOver(int sig, void (*handler)(int)) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return false;
    return install(sig, handler);
}

void atExit() { restoreSaved(); }

// True once the terminal has hung up (or the descriptor went bad).
bool hungUp() {
    pollfd p{term.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reads what the terminal holds without waiting. A read of 0 bytes is no
// hang-up by itself: an empty terminal reads so while VMIN is 0, as
// another program on it may set. Only a real hang-up ends the keyboard.
// True when it stopped because `pending` is full: more may wait.
bool fill() {
    while (term.usable) {
        if (term.count == sizeof term.pending) return true;
        const ssize_t n = read(term.fd, term.pending + term.count, sizeof term.pending - term.count);
        if (n > 0) {
            term.count += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if ((n < 0 && errno == EIO) || hungUp()) term.usable = 0;
        return false;
    }
    return false;
}

void consume(size_t n) {
    std::memmove(term.pending, term.pending + n, term.count - n);
    term.count -= n;
}

// Waits for input; -1 waits for ever. False when the time ran out.
bool waitInput(int timeoutMs) {
    pollfd p{term.fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) {
            term.usable = 0;
            return true;
        }
    }
}

// Decodes the front of `pending`, dropping what is no key press. Answers
// Found (key set, `used` bytes), Incomplete (an Esc that may start a
// sequence still on its way) or Empty.
enum class Front { Found, Incomplete, Empty };

Front front(ConsoleKey& key, size_t& used, bool endOfInput) {
    while (term.count > 0) {
        const Decoded d = decodeKey(term.pending, term.count, key, used);
        if (d == Decoded::Key) return Front::Found;
        if (d == Decoded::Skip) {
            consume(used);
            continue;
        }
        // Incomplete: a lone Esc once nothing more is coming, or when the
        // buffer cannot hold a longer sequence.
        if (endOfInput || term.count == sizeof term.pending) {
            key = ConsoleKey{27, 1, false, 1};
            used = 1;
            return Front::Found;
        }
        return Front::Incomplete;
    }
    return Front::Empty;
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
    term.resting.c_cc[VMIN] = 1;
    term.resting.c_cc[VTIME] = 0;
    term.waiting = term.resting;
    term.waiting.c_lflag &= ~ISIG;

    term.usable = 1;
    std::atexit(atExit);
    for (int sig : kEndingSignals) takeOver(sig, restoreAndRedeliver);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) takeOver(sig, restoreAndRedeliver);
    if (takeOver(SIGTSTP, restoreAndRedeliver)) takeOver(SIGCONT, onContinue);
    apply(term.resting);
}

bool consoleUsable() {
    consoleAttach();
    return term.usable != 0;
}

bool consoleKeyWaiting() {
    if (!consoleUsable()) return false;
    ConsoleKey key{};
    size_t used = 0;
    for (;;) {
        const bool more = fill();
        if (front(key, used, false) != Front::Empty) return true;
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
        size_t used = 0;
        const Front f = front(key, used, false);
        if (f == Front::Found) {
            consume(used);
            found = true;
            break;
        }
        if (!switched) {
            apply(term.waiting);
            switched = true;
        }
        if (f == Front::Incomplete) {
            if (!waitInput(kSequenceGapMs)) {
                front(key, used, true);
                consume(used);
                found = true;
                break;
            }
        } else {
            waitInput(-1);
        }
    }
    if (switched && term.usable) apply(term.resting);
    return found;
}

void consoleDiscardInput() {
    if (!consoleUsable()) return;
    tcflush(term.fd, TCIFLUSH);
    term.count = 0;
}

}  // namespace comm::platform
