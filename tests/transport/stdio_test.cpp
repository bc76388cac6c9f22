// The console transport. Its logic over the scripted platform (repeats, the
// owed scan code, the exact platform calls), and the real thing: a child
// process whose controlling terminal is a pseudo-terminal we type into.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/pty.h"
#endif

#include "transport/platform/scripted/script.h"
#include "transport/stdio.h"

namespace {

namespace script = comm::platform::script;
using comm::platform::ConsoleKey;
using script::Call;

// ---------------------------------------------------------------------------
// Over the scripted platform.

class ScriptedStdio : public ::testing::Test {
protected:
    void SetUp() override {
        script::reset();
        drainOwedBytes();
        script::reset();
    }

    // The owed bytes belong to the process and outlive every TStdio: take
    // whatever an earlier test left until the reader asks the console.
    static void drainOwedBytes() {
        TStdio com;
        script::current().console.usable = false;
        for (;;) {
            const size_t before = script::current().count(Call::ConsoleReadKey);
            com.ReadByte();
            if (script::current().count(Call::ConsoleReadKey) > before) return;
        }
    }

    static void keys(std::initializer_list<ConsoleKey> presses) {
        for (const ConsoleKey& k : presses) script::current().console.keys.push_back(k);
    }

    TStdio com;
};

constexpr ConsoleKey kA{'a', 30, false, 1};
constexpr ConsoleKey kUp{0, 72, true, 1};
constexpr ConsoleKey kF1{0, 59, false, 1};
constexpr ConsoleKey kX{'x', 45, false, 1};

TEST_F(ScriptedStdio, KeyPressesToBytes) {
    struct Case {
        const char* name;
        ConsoleKey key;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"letter a", kA, {97}},
        {"Up, enhanced", kUp, {0, 72}},
        {"F1, no character", kF1, {0, 59}},
        {"Caps Lock", {0, 58, false, 1}, {0, 58}},
        {"keypad Enter, enhanced with a character", {13, 28, true, 1}, {0, 28}},
        {"keypad slash, enhanced with a character", {'/', 53, true, 1}, {0, 53}},
        {"main Enter", {13, 28, false, 1}, {13}},
        {"a held down, three presses", {'a', 30, false, 3}, {97, 97, 97}},
        {"Up held down, twice", {0, 72, true, 2}, {0, 72, 0, 72}},
        {"repeat count 0 counts as one", {'b', 48, false, 0}, {98}},
    };
    for (const Case& c : cases) {
        script::reset();
        keys({c.key});
        std::vector<uint8_t> got;
        for (size_t i = 0; i < c.bytes.size(); ++i) got.push_back(com.ReadByte());
        EXPECT_EQ(got, c.bytes) << c.name;
        EXPECT_EQ(script::current().count(Call::ConsoleReadKey), 1u) << c.name << ": one key press, one read";
    }
}

TEST_F(ScriptedStdio, KeyTestDoesNotSeeTheOwedScanCode) {
    keys({kUp});
    EXPECT_EQ(com.BytesReady(), 1);
    EXPECT_EQ(com.ReadByte(), 0);
    EXPECT_EQ(com.BytesReady(), 0);
    EXPECT_EQ(com.ReadByte(), 72);
    EXPECT_EQ(script::current().count(Call::ConsoleReadKey), 1u) << "the scan code came without a console read";
}

TEST_F(ScriptedStdio, ReadBytes) {
    struct Case {
        const char* name;
        std::vector<ConsoleKey> waiting;
        uint16_t max;
        std::vector<uint8_t> got;
        size_t keysLeft;
    };
    const Case cases[] = {
        {"x y z", {kX, {'y', 21, false, 1}, {'z', 44, false, 1}}, 10, {120, 121, 122}, 0},
        {"none waiting", {}, 10, {}, 0},
        {"max 0 takes nothing", {kX}, 0, {}, 1},
        {"max limits", {kX, kX, kX}, 2, {120, 120}, 1},
        {"stops before the owed scan code", {kUp}, 10, {0}, 0},
        {"a later key lets the scan code through", {kUp, kX}, 10, {0, 72, 120}, 0},
    };
    for (const Case& c : cases) {
        script::reset();
        for (const ConsoleKey& k : c.waiting) script::current().console.keys.push_back(k);
        uint8_t dest[16] = {};
        const uint16_t n = com.ReadBytes(dest, c.max);
        EXPECT_EQ(std::vector<uint8_t>(dest, dest + n), c.got) << c.name;
        EXPECT_EQ(script::current().console.keys.size(), c.keysLeft) << c.name;
        drainOwedBytes();
    }
}

TEST_F(ScriptedStdio, ReadBytesWithMaxZeroAsksNothing) {
    keys({kX});
    uint8_t dest[1];
    EXPECT_EQ(com.ReadBytes(dest, 0), 0);
    EXPECT_TRUE(script::current().calls.empty());
}

TEST_F(ScriptedStdio, OwedByteOutlivesTheObject) {
    keys({kUp});
    auto* first = new TStdio;
    EXPECT_EQ(first->ReadByte(), 0);
    delete first;
    TStdio second;
    EXPECT_EQ(second.ReadByte(), 72);
    EXPECT_EQ(script::current().count(Call::ConsoleReadKey), 1u);
}

TEST_F(ScriptedStdio, AbortChangesNothing) {
    com.Abort = 1;
    keys({kA});
    EXPECT_EQ(com.BytesReady(), 1);
    EXPECT_EQ(com.ReadByte(), 97);
    com.SendByte('!');
    EXPECT_EQ(script::current().flushed, "!");
    EXPECT_EQ(com.Carrier(), 1);
}

TEST_F(ScriptedStdio, WithoutAConsoleNothingWaits) {
    script::current().console.usable = false;
    EXPECT_EQ(com.BytesReady(), 0);
    EXPECT_EQ(com.ReadByte(), 0);
    uint8_t dest[4];
    EXPECT_EQ(com.ReadBytes(dest, 4), 0);
    EXPECT_EQ(com.Carrier(), 0) << "no keyboard: nobody is on the line";
    EXPECT_EQ(com.Initialize(), 1);
}

TEST_F(ScriptedStdio, ClearInboundKeepsTheOwedScanCode) {
    keys({kUp});
    EXPECT_EQ(com.ReadByte(), 0);
    keys({kX});
    com.ClearInbound();
    EXPECT_EQ(com.BytesReady(), 0) << "typed-ahead keys are dropped";
    EXPECT_EQ(com.ReadByte(), 72);
}

TEST_F(ScriptedStdio, OutputCalls) {
    struct Case {
        const char* name;
        void (*act)(TStdio&);
        std::vector<Call> calls;
        const char* written;
        const char* flushed;
    };
    static uint8_t abc[] = {'a', 'b', 'c'};
    const Case cases[] = {
        {"BufferByte writes, no flush", [](TStdio& c) { c.BufferByte('x'); }, {Call::OutputWrite}, "x", ""},
        {"BufferBytes one block", [](TStdio& c) { c.BufferBytes(abc, 3); }, {Call::OutputWrite}, "abc", ""},
        {"BufferBytes of 0", [](TStdio& c) { c.BufferBytes(abc, 0); }, {}, "", ""},
        {"SendByte writes and flushes", [](TStdio& c) { c.SendByte('y'); },
         {Call::OutputWrite, Call::OutputFlush}, "y", "y"},
        {"SendBytes one block and flushes", [](TStdio& c) { c.SendBytes(abc, 3); },
         {Call::OutputWrite, Call::OutputFlush}, "abc", "abc"},
        {"SendBytes of 0 still flushes", [](TStdio& c) { c.SendBytes(abc, 0); }, {Call::OutputFlush}, "", ""},
        {"BufferByte then SendByte keep their order",
         [](TStdio& c) {
             c.BufferByte('x');
             c.SendByte('y');
         },
         {Call::OutputWrite, Call::OutputWrite, Call::OutputFlush}, "xy", "xy"},
        {"UnbufferBytes flushes", [](TStdio& c) { c.UnbufferBytes(); }, {Call::OutputFlush}, "", ""},
        {"ClearOutbound takes nothing back",
         [](TStdio& c) {
             c.BufferByte('z');
             c.ClearOutbound();
             c.UnbufferBytes();
         },
         {Call::OutputWrite, Call::OutputFlush}, "z", "z"},
    };
    for (const Case& c : cases) {
        script::reset();
        c.act(com);
        EXPECT_EQ(script::current().calls, c.calls) << c.name;
        EXPECT_EQ(script::current().written, c.written) << c.name;
        EXPECT_EQ(script::current().flushed, c.flushed) << c.name;
    }
}

TEST_F(ScriptedStdio, ConstructorZeroesTheSharedCounters) {
    alignas(TStdio) unsigned char memory[sizeof(TStdio)];
    std::memset(memory, 0xA5, sizeof memory);
    TCom* made = new (memory) TStdio;
    EXPECT_EQ(made->Abort, 0);
    EXPECT_EQ(made->RxBytes, 0);
    EXPECT_EQ(made->TxBytes, 0);
    made->~TCom();
}

// ---------------------------------------------------------------------------
// On a real pseudo-terminal. Windows has none: its console is tested under
// Wine in a terminal instead.
#if !defined(_WIN32)

// A console_child process on a pty. It answers commands on a pipe, so the
// terminal carries only keys and what the transport writes.
class ConsoleChild {
public:
    struct Options {
        bool controllingTerminal = true;
        bool stdoutToPipe = false;
        const char* stdinText = nullptr;  // else /dev/null
        // A job of a shell: the child gets a process group of its own in
        // the terminal's session, started in the foreground, under a shell
        // process that leads the session, moves the foreground on command
        // and sees the child stop. Without it the child leads the session,
        // and its group, having no parent in the session, is orphaned: a
        // stop signal is discarded and SIGTTOU never stops it.
        bool asJob = false;
        // SIGHUP ignored, as under nohup: a hang-up does not end the child.
        bool hangUpIgnored = false;
        // The locale the child finds: LANG, and LC_ALL when not null;
        // LC_CTYPE is always unset.
        const char* lang = "C";
        const char* lcAll = nullptr;
        // A job started in the background with SIGTTOU ignored, as
        // `trap '' TTOU; program &` does (asJob).
        bool backgroundIgnoringTtou = false;
    };

    ~ConsoleChild() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        if (shell_ > 0) {
            close(shellCommands_);  // the shell reaps the child and ends
            waitpid(shell_, nullptr, 0);
        } else if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {commands_, replies_, output_, shellReplies_})
            if (fd >= 0) close(fd);
    }

    void start(const Options& options) {
        // A child that died must fail the test, not end it with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(pty_.opened()) << std::strerror(errno);
        ASSERT_EQ(tcgetattr(pty_.sub, &before_), 0);
        int cmd[2], rep[2], out[2] = {-1, -1}, in[2] = {-1, -1}, shellCmd[2] = {-1, -1}, shellRep[2] = {-1, -1};
        ASSERT_EQ(pipe(cmd), 0);
        ASSERT_EQ(pipe(rep), 0);
        if (options.stdoutToPipe) {
            ASSERT_EQ(pipe(out), 0);
        }
        if (options.stdinText) {
            ASSERT_EQ(pipe(in), 0);
        }
        if (options.asJob) {
            ASSERT_EQ(pipe(shellCmd), 0);
            ASSERT_EQ(pipe(shellRep), 0);
        }
        const std::string sanitizerOptions = childSanitizerOptions();
        const auto execChild = [&] {
            const int r = fcntl(rep[1], F_DUPFD, 10), c = fcntl(cmd[0], F_DUPFD, 10);
            const int stdinFd = options.stdinText ? in[0] : open("/dev/null", O_RDONLY);
            dup2(stdinFd, 0);
            dup2(options.stdoutToPipe ? out[1] : pty_.sub, 1);
            dup2(pty_.sub, 2);
            dup2(r, 3);
            dup2(c, 4);
            closefrom(5);
            execl(CONSOLE_CHILD, CONSOLE_CHILD, static_cast<char*>(nullptr));
            _exit(127);
        };
        const pid_t forked = fork();
        ASSERT_GE(forked, 0);
        if (forked == 0) {
            startsAsFromAShell(sanitizerOptions);
            if (options.hangUpIgnored) signal(SIGHUP, SIG_IGN);
            unsetenv("LC_CTYPE");
            if (options.lcAll) setenv("LC_ALL", options.lcAll, 1);
            else unsetenv("LC_ALL");
            setenv("LANG", options.lang, 1);
            setsid();
            if (options.controllingTerminal) ioctl(pty_.sub, TIOCSCTTY, 0);
            if (!options.asJob) execChild();
            const pid_t program = fork();
            if (program == 0) {
                setpgid(0, 0);
                if (options.backgroundIgnoringTtou) {
                    signal(SIGTTOU, SIG_IGN);
                    execChild();
                }
                // Into the foreground, as a shell starts a job; SIGTTOU is
                // held off since the group is not there yet.
                sigset_t ttou;
                sigemptyset(&ttou);
                sigaddset(&ttou, SIGTTOU);
                sigprocmask(SIG_BLOCK, &ttou, nullptr);
                tcsetpgrp(pty_.sub, getpid());
                sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
                execChild();
            }
            runShell(program, shellCmd[0], shellRep[1]);
        }
        close(cmd[0]);
        close(rep[1]);
        commands_ = cmd[1];
        replies_ = rep[0];
        if (options.stdoutToPipe) {
            close(out[1]);
            output_ = out[0];
            fcntl(output_, F_SETFL, O_NONBLOCK);
        }
        if (options.stdinText) {
            close(in[0]);
            ASSERT_GT(write(in[1], options.stdinText, std::strlen(options.stdinText)), 0);
            close(in[1]);
        }
        if (options.asJob) {
            shell_ = forked;
            close(shellCmd[0]);
            close(shellRep[1]);
            shellCommands_ = shellCmd[1];
            shellReplies_ = shellRep[0];
            ASSERT_TRUE(shellAnswer(pid_)) << "the shell did not start the child";
        } else {
            pid_ = forked;
        }
        fcntl(pty_.main, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(reply(), "ready");
    }

    // Job control by the shell (asJob): the child's group, or the shell's,
    // gets the terminal's foreground.
    void foreground(bool child) {
        int result = -1;
        ASSERT_TRUE(shellAsk(child ? 'f' : 'b', result));
        ASSERT_EQ(result, 0) << "tcsetpgrp failed";
    }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(write(commands_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The child's answer; "(no reply)" when it is gone or stuck.
    std::string reply() {
        std::string line;
        char c;
        pollfd p{replies_, POLLIN, 0};
        while (poll(&p, 1, kPatienceMs) == 1 && read(replies_, &c, 1) == 1) {
            if (c == '\n') return line;
            line.push_back(c);
        }
        return "(no reply)";
    }

    std::string ask(const std::string& command) {
        send(command);
        return reply();
    }

    void type(const std::string& keys) {
        ASSERT_EQ(write(pty_.main, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    termios mode() const {
        termios t{};
        tcgetattr(pty_.sub, &t);
        return t;
    }
    const termios& modeBefore() const { return before_; }

    // Waits until the terminal's local flags show `on` set and `off` clear.
    bool waitForMode(tcflag_t on, tcflag_t off) {
        for (int i = 0; i < kPatienceMs; ++i) {
            const termios t = mode();
            if ((t.c_lflag & on) == on && (t.c_lflag & off) == 0) return true;
            usleep(1000);
        }
        return false;
    }

    // What the terminal shows: echo would land here.
    std::string screen() { return drain(pty_.main); }

    // A command whose output may be more than the terminal holds: the
    // terminal is read while the child writes, until its answer comes.
    std::string askReadingTheScreen(const std::string& command, std::string& shown) {
        send(command);
        std::string line;
        for (;;) {
            pollfd p[2] = {{pty_.main, POLLIN, 0}, {replies_, POLLIN, 0}};
            if (poll(p, 2, kPatienceMs) <= 0) return "(no reply)";
            if (p[0].revents & POLLIN) shown += drain(pty_.main);
            if (p[1].revents & POLLIN) {
                char c;
                if (read(replies_, &c, 1) != 1) return "(no reply)";
                if (c == '\n') break;
                line.push_back(c);
            }
        }
        shown += drain(pty_.main);
        return line;
    }
    std::string output() { return drain(output_); }

    // The child's status once it ends; for a job also once it stops.
    // kNoStatus when it does neither in time.
    int wait() {
        int status = kNoStatus;
        if (shell_ > 0) {
            if (!shellAsk('w', status)) return kNoStatus;
            if (WIFSTOPPED(status)) return status;
        } else {
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return status;
    }

    static constexpr int kNoStatus = -1;

    pid_t pid() const { return pid_; }

    // Another program sets the terminal's mode, as `stty` would.
    void setMode(const termios& t) { ASSERT_EQ(tcsetattr(pty_.sub, TCSANOW, &t), 0); }

    // Asks the key test until it answers 1, as an engine that polls does;
    // false if it never does.
    bool keyWaits() {
        for (int i = 0; i < kPatienceMs / 5; ++i) {
            const std::string r = ask("test");
            if (r == "1") return true;
            if (r != "0") return false;
            usleep(5000);
        }
        return false;
    }

    // Waits until `count` typed bytes have reached the terminal's input
    // queue: a pty hands what the master writes on a moment later.
    bool typedArrived(int count) {
        for (int i = 0; i < kPatienceMs; ++i) {
            int waiting = 0;
            if (ioctl(pty_.sub, FIONREAD, &waiting) == 0 && waiting >= count) return true;
            usleep(1000);
        }
        return false;
    }

    // What a shell reading the terminal after the child would get.
    std::string typedAheadLeft() {
        fcntl(pty_.sub, F_SETFL, fcntl(pty_.sub, F_GETFL) | O_NONBLOCK);
        return drain(pty_.sub);
    }

    // The terminal hangs up: its other side, the master, closes.
    void hangUp() { pty_.closeMain(); }

    // The child's standard output pipe closes, as when `head` has read enough.
    void closeOutput() {
        close(output_);
        output_ = -1;
    }

private:
    static constexpr int kPatienceMs = 5000;

    // The shell of a job: answers each command byte with an int. 'f' and
    // 'b' give the foreground to the child or to itself (tcsetpgrp's
    // result), 'w' waits for the child to end or stop (its status).
    [[noreturn]] void runShell(pid_t program, int commandsIn, int repliesOut) {
        setpgid(program, program);
        // It moves the foreground from the background, as shells do.
        signal(SIGTTOU, SIG_IGN);
        // Keeps nothing of the child's but the terminal, so that the test
        // sees the child's pipes close when it ends.
        const int high[] = {fcntl(commandsIn, F_DUPFD, 100), fcntl(repliesOut, F_DUPFD, 100),
                            fcntl(pty_.sub, F_DUPFD, 100)};
        for (int i = 0; i < 3; ++i) dup2(high[i], 3 + i);
        closefrom(6);
        const int terminal = 5;
        if (write(4, &program, sizeof program) != sizeof program) _exit(1);
        char command;
        while (read(3, &command, 1) == 1) {
            int answer = 0;
            if (command == 'f') answer = tcsetpgrp(terminal, program);
            if (command == 'b') answer = tcsetpgrp(terminal, getpgrp());
            if (command == 'w') waitpid(program, &answer, WUNTRACED);
            if (write(4, &answer, sizeof answer) != sizeof answer) break;
        }
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        _exit(0);
    }

    template <class T>
    bool shellAnswer(T& answer) {
        pollfd p{shellReplies_, POLLIN, 0};
        return poll(&p, 1, kPatienceMs) == 1 && read(shellReplies_, &answer, sizeof answer) == sizeof answer;
    }

    bool shellAsk(char command, int& answer) {
        return write(shellCommands_, &command, 1) == 1 && shellAnswer(answer);
    }

    // A sanitizer runtime takes over the fault signals; the child must get
    // them at their default, as a program without one does.
    static std::string childSanitizerOptions() {
        const char* own = std::getenv("ASAN_OPTIONS");
        return std::string(own ? own : "") + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
    }

    // Signals at their default, as a shell starts a program (this process
    // ignores SIGPIPE), and no core files from the tests that end it.
    static void startsAsFromAShell(const std::string& sanitizerOptions) {
        signal(SIGPIPE, SIG_DFL);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setenv("ASAN_OPTIONS", sanitizerOptions.c_str(), 1);
    }

    static std::string drain(int fd) {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }

    pid_t pid_ = -1, shell_ = -1;
    support::Pty pty_;  // the child's terminal: we are the main side, it the other
    int commands_ = -1, replies_ = -1, output_ = -1;
    int shellCommands_ = -1, shellReplies_ = -1;
    termios before_{};
};

bool sameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

struct KeyCase {
    const char* name;
    std::string typed;
    std::vector<int> bytes;
};

// Types each case and reads its bytes. A key press is seen by the key test
// once it is whole: at once, or for what ends in an Esc or a part of a
// character, once the gap for the rest has passed. The scan code owed after
// a 0 is never seen by the key test.
template <size_t N>
void expectKeys(ConsoleChild& child, const KeyCase (&cases)[N]) {
    for (const KeyCase& c : cases) {
        child.type(c.typed);
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            if (i > 0 && c.bytes[i - 1] == 0) {
                // Nothing else was typed after it: the key test sees none.
                if (i + 1 == c.bytes.size()) {
                    EXPECT_EQ(child.ask("test"), "0") << c.name << ": owed byte is not seen";
                }
            } else {
                EXPECT_TRUE(child.keyWaits()) << c.name << ", byte " << i << ": typed ahead, not held back until Enter";
            }
            EXPECT_EQ(child.ask("read"), std::to_string(c.bytes[i])) << c.name << ", byte " << i;
        }
        EXPECT_EQ(child.ask("test"), "0") << c.name;
    }
}

std::string unknownSequence(size_t length) {
    std::string s = "\x1b[";
    while (s.size() < length - 1) s += s.size() % 2 == 0 ? ';' : '1';
    return s + "I";
}

TEST(StdioTerminal, KeysAsThePcConsoleGivesThem) {
    const KeyCase cases[] = {
        {"letter a", "a", {97}},
        {"Up", "\x1b[A", {0, 72}},
        {"Up, application mode", "\x1bOA", {0, 72}},
        {"Down", "\x1b[B", {0, 80}},
        {"Right", "\x1b[C", {0, 77}},
        {"Left", "\x1b[D", {0, 75}},
        {"Ctrl+Up", "\x1b[1;5A", {0, 72}},
        {"Home", "\x1b[H", {0, 71}},
        {"Home, VT", "\x1b[1~", {0, 71}},
        {"End", "\x1b[F", {0, 79}},
        {"End, VT", "\x1b[4~", {0, 79}},
        {"Insert", "\x1b[2~", {0, 82}},
        {"Delete", "\x1b[3~", {0, 83}},
        {"Page Up", "\x1b[5~", {0, 73}},
        {"Page Down", "\x1b[6~", {0, 81}},
        {"F1", "\x1bOP", {0, 59}},
        {"F1, VT", "\x1b[11~", {0, 59}},
        {"F1, Linux console", "\x1b[[A", {0, 59}},
        {"F2", "\x1bOQ", {0, 60}},
        {"F3", "\x1bOR", {0, 61}},
        {"F4", "\x1bOS", {0, 62}},
        {"F5", "\x1b[15~", {0, 63}},
        {"F6", "\x1b[17~", {0, 64}},
        {"F7", "\x1b[18~", {0, 65}},
        {"F8", "\x1b[19~", {0, 66}},
        {"F9", "\x1b[20~", {0, 67}},
        {"F10", "\x1b[21~", {0, 68}},
        {"F11", "\x1b[23~", {0, 87}},
        {"F12", "\x1b[24~", {0, 88}},
        {"keypad Enter", "\x1bOM", {0, 28}},
        {"keypad slash", "\x1bOo", {0, 53}},
        {"keypad 7, a character", "\x1bOw", {'7'}},
        {"Enter", "\r", {13}},
        {"Backspace", "\x7f", {8}},
        {"Ctrl+Space", std::string(1, '\0'), {0, 3}},
        {"Esc alone", "\x1b", {27}},
        {"Shift+Tab", "\x1b[Z", {9}},
        {"keypad 5, Begin", "\x1b[E", {0, 76}},
        {"keypad 5, Begin, VT", "\x1b[G", {0, 76}},
        {"keypad 5, application mode", "\x1bOE", {0, 76}},
        {"Shift+F1, older style", "\x1bO2P", {0, 59}},
        {"Ctrl+F4, older style", "\x1bO5S", {0, 62}},
        {"Alt+a, the letter as on Windows", "\x1b" "a", {'a'}},
        {"Alt+Shift+Z", "\x1bZ", {'Z'}},
        {"Alt+1", "\x1b" "1", {'1'}},
        {"an unknown sequence is no key press", "\x1b[99~b", {'b'}},
        {"a key after more unknown sequences than one read takes", repeated("\x1b[1I", 8) + "a", {'a'}},
        {"an unknown sequence longer than the pending bytes", unknownSequence(40) + "b", {'b'}},
        {"a byte that breaks off a sequence is its own key", "\x1b[1\x01", {1}},
        {"a byte that breaks off a long sequence is its own key", unknownSequence(40).substr(0, 39) + "\x01", {1}},
        {"rxvt Shift+Home", "\x1b[7$", {0, 71}},
        {"rxvt Shift+End", "\x1b[8$", {0, 79}},
        {"rxvt Shift+Delete", "\x1b[3$", {0, 83}},
        {"rxvt Shift+F11", "\x1b[23$", {0, 87}},
        {"rxvt Shift+Home, a key typed at once", "\x1b[7$b", {0, 71, 'b'}},
        {"rxvt Ctrl+Home", "\x1b[7^", {0, 71}},
        {"rxvt Ctrl+Page Up", "\x1b[5^", {0, 73}},
        {"rxvt Ctrl+F1", "\x1b[11^", {0, 59}},
        {"rxvt Ctrl+Up", "\x1bOa", {0, 72}},
        {"rxvt Ctrl+Down", "\x1bOb", {0, 80}},
        {"rxvt Ctrl+Right", "\x1bOc", {0, 77}},
        {"rxvt Ctrl+Left", "\x1bOd", {0, 75}},
        {"rxvt Shift+Up", "\x1b[a", {0, 72}},
        {"rxvt Shift+Down", "\x1b[b", {0, 80}},
        {"rxvt Shift+Right", "\x1b[c", {0, 77}},
        {"rxvt Shift+Left", "\x1b[d", {0, 75}},
        {"Alt+Up", "\x1b\x1b[A", {0, 72}},
        {"Alt+F1", "\x1b\x1bOP", {0, 59}},
        {"Alt+Delete", "\x1b\x1b[3~", {0, 83}},
        {"Alt+Tab, Linux console", "\x1b\t", {9}},
        {"Alt+Enter", "\x1b\r", {13}},
        {"Alt+Backspace", "\x1b\x7f", {8}},
        {"Alt+Ctrl+Space", std::string("\x1b\0", 2), {0, 3}},
        {"Alt with an unknown sequence", "\x1b\x1b[99~b", {'b'}},
        {"Alt+Ctrl+A: the Esc key, then Ctrl+A", "\x1b\x01", {27, 1}},
        {"two Esc presses", "\x1b\x1b", {27, 27}},
        {"Esc, then Alt+a", "\x1b\x1b" "a", {27, 'a'}},
        {"Alt+[ : the Esc key, then [", "\x1b[", {27, '['}},
        {"a high byte is a byte without UTF-8", "\xc3\xa9", {0xc3, 0xa9}},
    };
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    expectKeys(child, cases);
    EXPECT_EQ(child.screen(), "") << "keys were echoed";
}

TEST(StdioTerminal, TypedUtf8GivesItsCodePage437Byte) {
    const KeyCase cases[] = {
        {"é", "\xc3\xa9", {130}},
        {"ü", "\xc3\xbc", {129}},
        {"Ç", "\xc3\x87", {128}},
        {"╔", "\xe2\x95\x94", {201}},
        {"░", "\xe2\x96\x91", {176}},
        {"no-break space", "\xc2\xa0", {255}},
        {"中 has no byte", "\xe4\xb8\xad", {63}},
        {"€ has no byte", "\xe2\x82\xac", {63}},
        {"an emoji has no byte", "\xf0\x9f\x98\x80", {63}},
        {"Alt+é", "\x1b\xc3\xa9", {130}},
        {"a character broken off by a letter", "\xc3" "a", {63, 'a'}},
        {"a lone continuation byte", "\xa9", {63}},
        {"a character never finished", "\xe2\x95", {63}},
        {"control bytes unchanged", "\x01\x1f\t", {1, 31, 9}},
        {"letters unchanged", "aZ~", {'a', 'Z', '~'}},
    };
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.lang = "C.UTF-8"}));
    expectKeys(child, cases);
    EXPECT_EQ(child.screen(), "") << "keys were echoed";
}

TEST(StdioTerminal, Utf8SplitAcrossReadsIsOneKey) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.lang = "C.UTF-8"}));
    child.send("read");
    ASSERT_TRUE(child.waitForMode(0, ISIG)) << "the reader never waited";
    // The reader wakes for the first byte and reads it alone.
    child.type("\xc3");
    usleep(1000);
    child.type("\xa9");
    EXPECT_EQ(child.reply(), "130");
    EXPECT_EQ(child.ask("test"), "0");
}

TEST(StdioTerminal, CodePage437ToAUtf8Terminal) {
    struct Case {
        const char* name;
        const char* lang;
        const char* lcAll;
        bool toPipe;
        const char* sent;
        std::string shown;
    };
    const Case cases[] = {
        {"box corners", "C.UTF-8", nullptr, false, "c9 cd bb 0a c8 cd bc", "╔═╗\r\n╚═╝"},
        {"shades and blocks", "C.UTF-8", nullptr, false, "b0 b1 b2 db df", "░▒▓█▀"},
        {"accented letters", "C.UTF-8", nullptr, false, "82 81 80 a4", "éüÇñ"},
        {"Greek and mathematics", "C.UTF-8", nullptr, false, "e0 e1 e3 f1 fb fe", "αßπ±√■"},
        {"no-break space", "C.UTF-8", nullptr, false, "ff", "\xc2\xa0"},
        {"control bytes and DEL unchanged", "C.UTF-8", nullptr, false, "01 1b 7f 07", "\x01\x1b\x7f\x07"},
        {"CR LF", "C.UTF-8", nullptr, false, "41 0d 0a 42", "A\r\r\nB"},
        {"LC_ALL decides over LANG", "C", "C.UTF-8", false, "c9", "╔"},
        {"LANG=C: bytes unchanged", "C", nullptr, false, "c9 cd bb 82", "\xc9\xcd\xbb\x82"},
        {"LC_ALL=C over a UTF-8 LANG: unchanged", "C.UTF-8", "C", false, "c9", "\xc9"},
        {"into a pipe: unchanged", "C.UTF-8", nullptr, true, "c9 cd bb 0a", "\xc9\xcd\xbb\r\n"},
    };
    for (const Case& c : cases) {
        ConsoleChild child;
        ASSERT_NO_FATAL_FAILURE(
            child.start({.stdoutToPipe = c.toPipe, .lang = c.lang, .lcAll = c.lcAll}));
        // The terminal's own output processing off, so that the screen
        // shows the bytes as the transport wrote them.
        termios t = child.mode();
        t.c_oflag &= ~OPOST;
        ASSERT_NO_FATAL_FAILURE(child.setMode(t));
        EXPECT_EQ(child.ask(std::string("sendbytes ") + c.sent), "ok") << c.name;
        EXPECT_EQ(c.toPipe ? child.output() : child.screen(), c.shown) << c.name;
    }
}

// A key test that says 1 is a key that ReadByte gives at once; ReadBytes
// never waits, whatever arrives.
TEST(StdioTerminal, NoKeyIsPromisedThatIsNotThere) {
    {
        // An Esc, then the rest of a sequence the decoder skips. Whether
        // the rest comes within the gap (no key at all) or after it (the
        // Esc key, then the rest as typed), nothing waits.
        ConsoleChild child;
        ASSERT_NO_FATAL_FAILURE(child.start({}));
        child.type("\x1b[");
        const std::string first = child.ask("test");
        child.type("I");
        const std::string taken = child.ask("readbytes 10");
        ASSERT_NE(taken, "(no reply)") << "ReadBytes waited after the key test said " << first;
        if (first == "1") {
            EXPECT_NE(taken, "0") << "the key test promised a key that was not there";
        }
        child.type("b");
        const std::string rest = child.ask("readbytes 10");
        EXPECT_EQ(rest, "1 98") << "took [" << taken << "] first";
        if (taken == "0") {
            EXPECT_EQ(first, "0") << "an Esc whose sequence was still arriving counted as a key";
        }
    }
    {
        ConsoleChild child;
        ASSERT_NO_FATAL_FAILURE(child.start({}));
        child.type(unknownSequence(40));
        EXPECT_EQ(child.ask("test"), "0") << "a 40-byte unknown sequence gave keys";
        EXPECT_EQ(child.ask("readbytes 10"), "0");
        child.type("b");
        EXPECT_EQ(child.ask("read"), "98");
    }
}

TEST(StdioTerminal, CtrlCDuringTheWaitIsAKey) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    child.send("read");
    ASSERT_TRUE(child.waitForMode(0, ISIG | ECHO | ICANON)) << "signals still on while the reader waits";
    child.type("\x03");
    EXPECT_EQ(child.reply(), "3");
    EXPECT_EQ(child.ask("test"), "0");
    const termios after = child.mode();
    EXPECT_TRUE(after.c_lflag & ISIG) << "signals must be back on after the wait";
    EXPECT_FALSE(after.c_lflag & (ECHO | ICANON));
    EXPECT_EQ(child.screen(), "");
}

TEST(StdioTerminal, ReadBytes) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    EXPECT_EQ(child.ask("readbytes 10"), "0") << "nothing waiting: returns at once";
    child.type("xyz");
    EXPECT_EQ(child.ask("readbytes 0"), "0");
    EXPECT_EQ(child.ask("readbytes 10"), "3 120 121 122");
    child.type("\x1b[A");
    EXPECT_EQ(child.ask("readbytes 10"), "1 0") << "stops before the owed scan code";
    EXPECT_EQ(child.ask("read"), "72");
}

TEST(StdioTerminal, KeyboardIsTheTerminalNotStandardInput) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.controllingTerminal = true, .stdoutToPipe = false, .stdinText = "zzz\n"}));
    EXPECT_EQ(child.ask("test"), "0");
    child.type("k");
    EXPECT_EQ(child.ask("read"), "107");
}

TEST(StdioTerminal, ClearInboundDropsTypeAhead) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    child.type("abc\x1b[A");
    EXPECT_EQ(child.ask("test"), "1");
    EXPECT_EQ(child.ask("clearin"), "ok");
    EXPECT_EQ(child.ask("test"), "0");
}

TEST(StdioTerminal, OutputInTextMode) {
    struct Step {
        const char* command;
        const char* outputSoFar;  // what has reached the pipe after it
    };
    const Step steps[] = {
        {"sendbytes 41 0a 42", "A\r\nB"},
        {"buffer 78", ""},
        {"send 79", "xy"},
        {"bufferbytes 0a 0a", ""},
        {"flush", "\r\n\r\n"},
        {"buffer 7a", ""},
        {"clearout", ""},
        {"flush", "z"},
    };
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.controllingTerminal = true, .stdoutToPipe = true}));
    for (const Step& s : steps) {
        EXPECT_EQ(child.ask(s.command), "ok") << s.command;
        EXPECT_EQ(child.output(), s.outputSoFar) << s.command;
    }
    EXPECT_EQ(child.screen(), "") << "output went to the terminal, not standard output";
}

// On the terminal itself each line feed arrives as one carriage return and
// line feed, as in a pipe: the terminal's own line-feed step (ONLCR) is off
// while the console writes CR LF itself, and on again afterwards.
TEST(StdioTerminal, OutputOnTheTerminalHasEachLineEndOnce) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    std::string shown;
    EXPECT_EQ(child.askReadingTheScreen("sendbytes 41 0a 42 0d 0a", shown), "ok");
    EXPECT_EQ(shown, "A\r\nB\r\r\n") << "a carriage return written is not taken away either";
    constexpr int kLines = 100000;
    shown.clear();
    EXPECT_EQ(child.askReadingTheScreen("repeat " + std::to_string(kLines) + " 79 0a", shown), "ok");
    EXPECT_EQ(shown.size(), 3u * kLines) << "bytes the terminal got for " << kLines << " lines of y";
    EXPECT_EQ(shown.substr(0, 6), "y\r\ny\r\n");
    EXPECT_EQ(child.ask("exit"), "bye");
    child.wait();
    EXPECT_TRUE(sameMode(child.mode(), child.modeBefore())) << "the terminal's output flags were not given back";
}

TEST(StdioTerminal, WithoutATerminalNothingWaits) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.controllingTerminal = false, .stdoutToPipe = true}));
    EXPECT_EQ(child.ask("test"), "0");
    EXPECT_EQ(child.ask("read"), "0");
    EXPECT_EQ(child.ask("readbytes 5"), "0");
    EXPECT_EQ(child.ask("carrier"), "0");
    EXPECT_EQ(child.ask("initialize"), "1");
    EXPECT_EQ(child.ask("sendbytes 6f 6b 0a"), "ok");
    EXPECT_EQ(child.output(), "ok\r\n");
}

TEST(StdioTerminal, AReadOfNothingIsNoHangUp) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    // As `stty min 0` from another program on the same terminal: an empty
    // terminal then reads 0 bytes.
    termios t = child.mode();
    t.c_cc[VMIN] = 0;
    ASSERT_NO_FATAL_FAILURE(child.setMode(t));
    EXPECT_EQ(child.ask("test"), "0");
    EXPECT_EQ(child.ask("carrier"), "1") << "a read of nothing was taken for a hang-up";
    child.type("a");
    EXPECT_EQ(child.ask("test"), "1");
    EXPECT_EQ(child.ask("read"), "97");
}

TEST(StdioTerminal, AHangUpEndsTheKeyboard) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.hangUpIgnored = true}));
    child.type("a");
    EXPECT_EQ(child.ask("read"), "97");
    child.hangUp();
    EXPECT_EQ(child.ask("test"), "0");
    EXPECT_EQ(child.ask("carrier"), "0");
    EXPECT_EQ(child.ask("read"), "0") << "a key read after the hang-up must not wait";
}

TEST(StdioTerminal, OperationsAllocateNothing) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.controllingTerminal = true, .stdoutToPipe = true}));
    child.type("a\x1b[Axyz\x1bOP");
    for (const char* command : {"test", "read", "read", "read", "readbytes 8", "read", "carrier", "initialize",
                                "buffer 41", "bufferbytes 42 0a", "send 43", "sendbytes 44 0a", "flush",
                                "clearout", "clearin", "readbytes 4"})
        EXPECT_NE(child.ask(command), "(no reply)") << command;
    EXPECT_EQ(child.ask("allocations"), "0");
}

TEST(StdioTerminal, RestoredAtANormalEnd) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    EXPECT_FALSE(sameMode(child.mode(), child.modeBefore())) << "the transport never took the terminal";
    EXPECT_EQ(child.ask("exit"), "bye");
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(sameMode(child.mode(), child.modeBefore()));
}

// A status as the shell would name it, for the failure messages.
std::string describe(int status) {
    if (status == ConsoleChild::kNoStatus) return "still running";
    if (WIFSIGNALED(status)) return std::string("ended: ") + strsignal(WTERMSIG(status));
    if (WIFSTOPPED(status)) return std::string("stopped: ") + strsignal(WSTOPSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

TEST(StdioTerminal, TypeAheadIsDroppedAtTheEnd) {
    // Keys meant for the board and never read must not reach the shell.
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    const std::string typed = repeated("echo typed for the board\r", 4);
    child.type(typed);
    ASSERT_TRUE(child.typedArrived(static_cast<int>(typed.size())));
    EXPECT_EQ(child.ask("exit"), "bye");
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(sameMode(child.mode(), child.modeBefore()));
    EXPECT_EQ(child.typedAheadLeft(), "") << "the shell would run what was typed ahead";
}

TEST(StdioTerminal, RestoredAfterABackgroundStartIgnoringTtou) {
    // `trap '' TTOU; localcon &`: the mode is set from the background, so it
    // must be put back from there too, or the shell takes it for its own.
    struct Case {
        const char* name;
        int signal;  // 0: a normal end
    };
    const Case cases[] = {{"normal end", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const Case& c : cases) {
        ConsoleChild child;
        ASSERT_NO_FATAL_FAILURE(child.start({.asJob = true, .backgroundIgnoringTtou = true}));
        EXPECT_FALSE(sameMode(child.mode(), child.modeBefore())) << c.name << ": the mode was never set";
        if (c.signal == 0) {
            EXPECT_EQ(child.ask("exit"), "bye") << c.name;
        } else {
            kill(child.pid(), c.signal);
        }
        const int status = child.wait();
        EXPECT_TRUE(c.signal == 0 ? WIFEXITED(status) : WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << c.name << ": " << describe(status);
        EXPECT_TRUE(sameMode(child.mode(), child.modeBefore())) << c.name << ": terminal left as the transport set it";
    }
}

TEST(StdioTerminal, RestoredWhenASignalEndsTheProcess) {
    enum class Way { Kill, CtrlC, ClosedPipe, Terminate };
    struct Case {
        const char* name;
        int signal;
        Way way;
    };
    const Case cases[] = {
        {"Ctrl+C outside the wait", SIGINT, Way::CtrlC},
        {"output into a pipe whose reader has gone", SIGPIPE, Way::ClosedPipe},
        {"std::terminate", SIGABRT, Way::Terminate},
        {"SIGINT", SIGINT, Way::Kill},
        {"SIGTERM", SIGTERM, Way::Kill},
        {"SIGHUP", SIGHUP, Way::Kill},
        {"SIGQUIT", SIGQUIT, Way::Kill},
        {"SIGSEGV", SIGSEGV, Way::Kill},
        {"SIGBUS", SIGBUS, Way::Kill},
        {"SIGFPE", SIGFPE, Way::Kill},
        {"SIGILL", SIGILL, Way::Kill},
        {"SIGTRAP", SIGTRAP, Way::Kill},
        {"SIGSYS", SIGSYS, Way::Kill},
        {"SIGALRM", SIGALRM, Way::Kill},
        {"SIGUSR1", SIGUSR1, Way::Kill},
        {"SIGUSR2", SIGUSR2, Way::Kill},
        {"SIGXCPU", SIGXCPU, Way::Kill},
        {"SIGXFSZ", SIGXFSZ, Way::Kill},
        {"SIGVTALRM", SIGVTALRM, Way::Kill},
        {"SIGPROF", SIGPROF, Way::Kill},
        {"SIGRTMIN", SIGRTMIN, Way::Kill},
        {"SIGRTMAX", SIGRTMAX, Way::Kill},
    };
    for (const Case& c : cases) {
        ConsoleChild child;
        ASSERT_NO_FATAL_FAILURE(child.start({.controllingTerminal = true, .stdoutToPipe = c.way == Way::ClosedPipe}));
        switch (c.way) {
            case Way::Kill:
                kill(child.pid(), c.signal);
                break;
            case Way::CtrlC:
                child.type("\x03");
                break;
            case Way::ClosedPipe:
                child.closeOutput();
                child.send("sendbytes 41");
                break;
            case Way::Terminate:
                child.send("terminate");
                break;
        }
        const int status = child.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << c.name << ": not ended by the signal, status " << status;
        EXPECT_TRUE(sameMode(child.mode(), child.modeBefore())) << c.name << ": terminal left as the transport set it";
    }
}

TEST(StdioTerminal, RestoredOnStopAndRetakenOnContinue) {
    // The child leads its own session, so the stop itself is discarded
    // (an orphaned process group); the terminal still has to change hands.
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    kill(child.pid(), SIGTSTP);
    EXPECT_TRUE(child.waitForMode(ICANON | ECHO | ISIG, 0)) << "terminal not given back on a stop";
    EXPECT_TRUE(sameMode(child.mode(), child.modeBefore()));
    kill(child.pid(), SIGCONT);
    EXPECT_TRUE(child.waitForMode(ISIG, ICANON | ECHO)) << "terminal not taken again on continue";
    child.type("q");
    EXPECT_EQ(child.ask("read"), "113");
    EXPECT_EQ(child.screen(), "");
}

TEST(StdioTerminal, SignalsEndAJobInTheBackground) {
    // As `kill %1` does it: the signal, then SIGCONT for a stopped job.
    struct Case {
        const char* name;
        int signal;
        bool stoppedFirst;  // kill -TSTP before the shell takes the terminal
    };
    const Case cases[] = {
        {"SIGTERM, running", SIGTERM, false}, {"SIGHUP, running", SIGHUP, false},
        {"SIGINT, running", SIGINT, false},   {"SIGTERM, stopped", SIGTERM, true},
        {"SIGHUP, stopped", SIGHUP, true},    {"SIGINT, stopped", SIGINT, true},
    };
    for (const Case& c : cases) {
        ConsoleChild child;
        ASSERT_NO_FATAL_FAILURE(child.start({.asJob = true}));
        if (c.stoppedFirst) {
            kill(child.pid(), SIGTSTP);
            const int stopped = child.wait();
            ASSERT_TRUE(WIFSTOPPED(stopped) && WSTOPSIG(stopped) == SIGTSTP) << c.name << ": " << describe(stopped);
            EXPECT_TRUE(sameMode(child.mode(), child.modeBefore())) << c.name << ": terminal not given back on the stop";
        }
        ASSERT_NO_FATAL_FAILURE(child.foreground(false));
        kill(child.pid(), c.signal);
        if (c.stoppedFirst) kill(child.pid(), SIGCONT);
        const int status = child.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << ": " << describe(status);
    }
}

TEST(StdioTerminal, StoppedAndContinuedAsAJob) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({.asJob = true}));
    child.type("\x1a");  // Ctrl+Z
    int status = child.wait();
    ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << describe(status);
    EXPECT_TRUE(sameMode(child.mode(), child.modeBefore())) << "terminal not given back on the stop";

    // bg: going on in the background, it neither stops nor takes the
    // terminal from the shell.
    ASSERT_NO_FATAL_FAILURE(child.foreground(false));
    kill(child.pid(), SIGCONT);
    EXPECT_EQ(child.ask("carrier"), "1") << "stopped on being continued in the background";
    EXPECT_TRUE(sameMode(child.mode(), child.modeBefore())) << "took the terminal from the background";

    // fg: the terminal is taken again, and the next Ctrl+Z stops it again.
    ASSERT_NO_FATAL_FAILURE(child.foreground(true));
    kill(child.pid(), SIGCONT);
    EXPECT_TRUE(child.waitForMode(ISIG, ICANON | ECHO)) << "terminal not taken again in the foreground";
    child.type("q");
    EXPECT_EQ(child.ask("read"), "113");
    child.type("\x1a");
    status = child.wait();
    EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << describe(status);
    EXPECT_TRUE(sameMode(child.mode(), child.modeBefore()));
    EXPECT_EQ(child.screen(), "");
}

TEST(StdioTerminal, AStopHandlerSetLaterIsLeftAlone) {
    ConsoleChild child;
    ASSERT_NO_FATAL_FAILURE(child.start({}));
    EXPECT_EQ(child.ask("catchstop"), "ok");
    // Each reply comes after the signal sent before its command was handled.
    kill(child.pid(), SIGCONT);
    EXPECT_EQ(child.ask("carrier"), "1");
    kill(child.pid(), SIGTSTP);
    EXPECT_EQ(child.ask("stops"), "1") << "the program's own SIGTSTP handler was replaced";
    EXPECT_FALSE(sameMode(child.mode(), child.modeBefore())) << "the transport acted on a stop it does not handle";
}

#endif  // !_WIN32

}  // namespace
