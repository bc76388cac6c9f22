// A pseudo-terminal pair for the POSIX tests and benchmarks: the test holds
// the main side and talks on it; the subordinate side, `name`, is the
// device a line opens. `sub` is held open until the line has its own, so
// that the pty sees no hang-up in between; closeSub then lets it go.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace support {

struct Pty {
    int main = -1;
    int sub = -1;
    char name[64] = {};

    // With `raw`, the pair carries bytes as they are (cfmakeraw: no line
    // discipline, no echo). Nothing is open when openpty fails (errno says
    // why).
    explicit Pty(bool raw = false) {
        if (openpty(&main, &sub, name, nullptr, nullptr) != 0) {
            main = sub = -1;
            return;
        }
        if (raw) {
            termios t{};
            tcgetattr(main, &t);
            cfmakeraw(&t);
            tcsetattr(main, TCSANOW, &t);
        }
    }
    ~Pty() {
        closeSub();
        closeMain();
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool opened() const { return main >= 0; }
    void closeSub() {
        if (sub >= 0) close(sub);
        sub = -1;
    }
    void closeMain() {
        if (main >= 0) close(main);
        main = -1;
    }
};

}  // namespace support
