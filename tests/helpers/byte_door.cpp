// A door for the door tests: shows its arguments, one per line in
// brackets, then "door ready", then prints each byte that comes on its
// standard input as a decimal number, one per line. Q (81) or the end of
// its input ends it, with the status given after --exit (else 0); with
// --linger it stays a minute after its input has ended, as a door that
// does not read would, so that only a signal or its job ends it sooner.
// With --echo it sends each byte back as it came instead, 255 included. On
// a terminal it sets the terminal's input raw first.
//
//   byte_door [--exit STATUS] [--linger] [--echo] [ARGUMENTS...]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#else
#  include <termios.h>
#  include <unistd.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);  // every byte as it came, 26 and 13 included
#else
    // On a terminal, every byte as it came too: the terminal raw, as a file
    // transfer program sets it; what it prints still goes out in lines (NL
    // as CR NL).
    termios mode{};
    if (tcgetattr(0, &mode) == 0) {
        cfmakeraw(&mode);
        mode.c_oflag |= OPOST | ONLCR;
        tcsetattr(0, TCSANOW, &mode);
    }
#endif
    int status = 0;
    bool linger = false, echo = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) status = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--linger") == 0) linger = true;
        if (std::strcmp(argv[i], "--echo") == 0) echo = true;
        std::printf("[%s]\n", argv[i]);
    }
    std::printf("door ready\n");
    std::fflush(stdout);
#if defined(_WIN32)
    if (echo) _setmode(_fileno(stdout), _O_BINARY);
#endif
    int c;
    while ((c = std::getchar()) != EOF) {
        if (echo)
            std::putchar(c);
        else
            std::printf("%d\n", c);
        std::fflush(stdout);
        if (c == 'Q') return status;
    }
    if (linger) std::this_thread::sleep_for(std::chrono::minutes(1));
    return status;
}
