// pipehost's door on POSIX: the console as two lines of bytes (a TCom for
// each of its descriptors, every wait in poll), the terminal raw while the
// door runs, and a thread that takes the signals: the window's new size for
// the door's terminal, and the host's end.
#include "programs/pipehost/console_door.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "programs/door/relay.h"
#include "transport/com.h"

namespace console_door {
namespace {

// One direction of the console on a descriptor of its own. Each wait is a
// poll in slices that grow from 1 to 50 ms while nothing comes, so that
// Abort ends it; a descriptor that ends, hangs up or fails drops the line.
class ConsoleEnd : public TCom {
public:
    explicit ConsoleEnd(int fd) : fd_(fd) {
        Abort = 0;
        RxBytes = 0;
        TxBytes = 0;
        RxNext = RxBuffer;
    }
    ~ConsoleEnd() override {
        if (fd_ >= 0) close(fd_);
    }
    ConsoleEnd(const ConsoleEnd&) = delete;
    ConsoleEnd& operator=(const ConsoleEnd&) = delete;

    uint16_t BytesReady() override {
        int n = 0;
        return !dropped_ && ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? 1 : 0;
    }
    uint16_t Carrier() override { return dropped_ ? 0 : 1; }
    uint8_t ReadByte() override {
        uint8_t b = 0;
        return ReadBytes(&b, 1) == 1 ? b : 0;
    }
    uint16_t ReadBytes(uint8_t* dest, uint16_t max) override {
        int slice = 1;
        while (max > 0 && ready(POLLIN, slice)) {
            const ssize_t n = read(fd_, dest, max);
            if (n > 0) return static_cast<uint16_t>(n);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            dropped_ = true;  // end of file; a hung-up terminal gives 0 or EIO
        }
        return 0;
    }
    void SendByte(uint8_t b) override { SendBytes(&b, 1); }
    // A piece no larger than PIPE_BUF after POLLOUT does not wait in the
    // write on a pipe; a terminal's end is opened without waiting.
    void SendBytes(uint8_t* data, uint16_t count) override {
        size_t left = count;
        int slice = 1;
        while (left > 0 && ready(POLLOUT, slice)) {
            const ssize_t n = write(fd_, data, left < PIPE_BUF ? left : PIPE_BUF);
            if (n > 0) {
                data += n;
                left -= static_cast<size_t>(n);
                slice = 1;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                dropped_ = true;
            }
        }
    }
    void BufferByte(uint8_t b) override { SendBytes(&b, 1); }
    void BufferBytes(uint8_t* data, uint16_t count) override { SendBytes(data, count); }
    void UnbufferBytes() override {}
    void ClearOutbound() override {}
    void ClearInbound() override {}

private:
    // Until the descriptor is ready for `events` (true), or the line has
    // dropped or is aborted (false).
    bool ready(short events, int& slice) {
        while (!dropped_ && std::atomic_ref<uint16_t>(Abort).load() == 0) {
            pollfd p{fd_, events, 0};
            const int n = poll(&p, 1, slice);
            if (n < 0 && errno != EINTR) break;
            if (n > 0) {
                if ((p.revents & events) != 0) return true;
                break;  // hung up or failed with nothing to read
            }
            if (slice < 50) slice *= 2;
        }
        if (std::atomic_ref<uint16_t>(Abort).load() == 0) dropped_ = true;
        return false;
    }

    int fd_;
    bool dropped_ = false;
};

// The console's output on an open file of its own: for a terminal, opened
// again without waiting (its mode is ours alone, not the shell's); else a
// copy of descriptor 1.
int outputEnd() {
    if (isatty(1) == 1) {
        const char* name = ttyname(1);
        if (name != nullptr) {
            const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) return fd;
        }
    }
    return fcntl(1, F_DUPFD_CLOEXEC, 3);
}

constexpr int kEnding[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Taken by one thread with sigwait, blocked everywhere else (the door's
// start gives the door an empty mask).
struct Signals {
    sigset_t set;
    std::atomic<bool> done{false};
    std::atomic<int> ending{0};
    TCom* console = nullptr;
    door::Terminal* terminal = nullptr;
};

void takeSignals(Signals* s) {
    for (;;) {
        int sig = 0;
        if (sigwait(&s->set, &sig) != 0) continue;
        if (s->done) return;
        if (sig == SIGWINCH) {
            winsize size{};
            if (ioctl(0, TIOCGWINSZ, &size) == 0) s->terminal->setSize(size.ws_col, size.ws_row);
            continue;
        }
        int none = 0;
        s->ending.compare_exchange_strong(none, sig);
        // The relay takes the owner's Abort for a hang-up.
        std::atomic_ref<uint16_t>(s->console->Abort).store(1);
    }
}

}  // namespace

bool available() { return true; }

bool run(char* const* command, const std::vector<std::string>& passedEnvironment, bool pipes, door::Exit& end,
         int& signal, std::string& reason) {
    signal = 0;
    const bool onTerminal = isatty(0) == 1;
    ConsoleEnd in(fcntl(0, F_DUPFD_CLOEXEC, 3));
    ConsoleEnd out(outputEnd());

    door::Terminal terminal;
    termios saved{};
    bool raw = false;
    if (onTerminal) {
        if (const char* type = std::getenv("TERM")) terminal.setType(type);
        winsize size{};
        if (ioctl(0, TIOCGWINSZ, &size) == 0) terminal.setSize(size.ws_col, size.ws_row);
        // Every byte as it is typed, nothing added to what is shown: the
        // door's own terminal does what a terminal does.
        if (tcgetattr(0, &saved) == 0) {
            termios mode = saved;
            cfmakeraw(&mode);
            raw = tcsetattr(0, TCSANOW, &mode) == 0;
        }
    }
    terminal.known();

    Signals signals;
    signals.console = &in;
    signals.terminal = &terminal;
    sigemptyset(&signals.set);
    for (int sig : kEnding) sigaddset(&signals.set, sig);
    sigaddset(&signals.set, SIGWINCH);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &signals.set, &before);
    std::thread taker(takeSignals, &signals);

    door::DoorSetup setup;
    setup.command = command;
    setup.pipes = pipes || !onTerminal;
    setup.terminal = &terminal;
    setup.passedEnvironment = passedEnvironment;
    setup.call.protocol = "console";
    const bool started = door::serveCaller(in, out, setup, end, reason);

    signals.done = true;
    pthread_kill(taker.native_handle(), SIGWINCH);
    taker.join();
    if (raw) tcsetattr(0, TCSANOW, &saved);
    signal = signals.ending;
    // An ending signal that came after the call stays pending until
    // actOn() lets it act.
    (void)before;
    return started;
}

void actOn(int signal) {
    if (signal == 0) return;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

}  // namespace console_door
