// The console's process-wide signal handling. A signal still at its default
// is caught only to give the terminal back first; then it acts as it would
// have: the process ends (status and core dump as without us) or stops.
// Signals the program ignores or handles are its own and left alone, as is
// a SIGTSTP handler it sets later.

#include "transport/platform/posix/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace comm::platform {
namespace {

GiveTerminalBack giveBack = nullptr;
TakeTerminalAgain takeAgain = nullptr;

// Every signal whose default action ends the process (with or without a
// core dump), as POSIX gives them everywhere; the real-time ones follow.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};

// Set when the stop handler has put SIGTSTP back to its default to stop
// the process; the continue handler then takes it over again.
volatile sig_atomic_t stopHandedBack = 0;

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

// Gives the terminal back, then lets the signal act as it would have: end
// the process, or stop it until SIGCONT. The signal is blocked here, so
// the raised one acts once the handler returns.
void giveBackAndRedeliver(int sig) {
    const int saved = errno;
    giveBack(sig != SIGTSTP);
    if (sig == SIGTSTP) stopHandedBack = 1;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);  // sigaction, unlike signal, is safe here
    raise(sig);
    errno = saved;
}

// Back from a stop.
void onContinue(int) {
    const int saved = errno;
    // SIGTSTP is taken over again only if it is still at the default this
    // process's own stop left: a disposition the program set is its own.
    struct sigaction now {};
    if (stopHandedBack && sigaction(SIGTSTP, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
        install(SIGTSTP, giveBackAndRedeliver);
    stopHandedBack = 0;
    takeAgain();
    errno = saved;
}

// Only signals still at their default are taken over: a program that
// ignores or handles one keeps its own choice.
bool takeOver(int sig, void (*handler)(int)) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return false;
    return install(sig, handler);
}

void atExit() { giveBack(true); }

}  // namespace

void handOverTerminalOnSignals(GiveTerminalBack back, TakeTerminalAgain again) {
    if (giveBack != nullptr) return;
    giveBack = back;
    takeAgain = again;
    std::atexit(atExit);
    for (int sig : kEndingSignals) takeOver(sig, giveBackAndRedeliver);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) takeOver(sig, giveBackAndRedeliver);
    if (takeOver(SIGTSTP, giveBackAndRedeliver)) takeOver(SIGCONT, onContinue);
}

}  // namespace comm::platform
