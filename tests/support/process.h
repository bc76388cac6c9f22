// A child process of a test or benchmark: started with the ends it is to
// inherit, waited for with a bound, killed when it outstays it. The
// destructor never leaves one behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

// A descriptor, or a handle's value.
using End = intptr_t;
constexpr End kNoEnd = -1;

struct ChildSetup {
    // The child's standard input, output and error; kNoEnd inherits the
    // parent's own.
    End input = kNoEnd;
    End output = kNoEnd;
    End error = kNoEnd;
    // When not empty: standard output and error go to this file, made anew;
    // with errorFile as well, standard error goes there instead.
    std::string outputFile;
    std::string errorFile;
    // When not empty: standard input comes from this file.
    std::string inputFile;
    // When not empty: the child's working directory.
    std::string directory;
    // When not empty: the child's whole environment, NAME=VALUE each (on
    // Windows in the order the system keeps them, sorted by name).
    std::vector<std::string> environment;
    // POSIX: a session of its own, without a controlling terminal.
    bool newSession = false;
    // POSIX: a pseudo-terminal's sub side that becomes the controlling
    // terminal of the child, in a session of its own.
    End terminal = kNoEnd;
    // Windows: no console for the child.
    bool detached = false;
};

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Kills a child that is still running, and reaps it.
    ~Child();

    // Starts `program` with `args`. Every end the caller left inheritable
    // reaches the child (on Windows, every inheritable handle).
    bool start(const std::string& program, const std::vector<std::string>& args, const ChildSetup& setup = {});
    bool started() const { return running_ || ended_; }

    // The exit status; -1 when a signal ended it, or when it did not end
    // within `bound`, after which it has been killed.
    long wait(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // The signal that ended the child, 0 when none did.
    int signal() const { return signal_; }
    // Whether the last wait ran out of its bound.
    bool timedOut() const { return timedOut_; }
    // The process id (on Windows, the process handle's value).
    intptr_t id() const { return process_; }

    // Asks the child to end (SIGTERM; on Windows it is simply ended).
    void stop();
    // Ends it at once and reaps it.
    void kill();

private:
    bool running_ = false;
    bool ended_ = false;
    int signal_ = 0;
    bool timedOut_ = false;
    long status_ = -1;
    intptr_t process_ = 0;  // the pid, or the process handle
};

}  // namespace support
