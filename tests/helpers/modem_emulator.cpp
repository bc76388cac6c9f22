// A Hayes-style modem for the serial node's tests, on one end of a
// pseudo-terminal pair: answers AT command lines, rings, connects, relays a
// scripted caller and drops the call when told, as a virtual modem does.
//
//   modem_emulator PTY CALLER_OUT [--mute]
//
// Control lines on standard input:
//   ring          RING; with S0=n above 0 the n-th ring answers by itself
//   key TEXT      the caller types TEXT (\r, \n, \\ and \xNN escapes)
//   nocarrier     the caller hangs up: NO CARRIER, back to command mode
// Events on standard output, a line each: "command TEXT" for each command
// line (as sent), "connect", "escape", "hangup", "reset". What the node
// sends during a call is appended to CALLER_OUT. --mute answers nothing.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int port = -1;
FILE* callerOut = nullptr;
bool mute = false;
bool online = false;  // a call up, and in data mode
bool echo = true;
int autoAnswer = 0;  // S0
int rings = 0;
std::string commandLine;

void event(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(port, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void result(const char* text) {
    if (!mute) send(std::string("\r\n") + text + "\r\n");
}

void connect() {
    online = true;
    rings = 0;
    event("connect");
    result("CONNECT 57600");
}

void reset() {
    echo = true;
    autoAnswer = 0;
    online = false;
}

int digits(const std::string& s, size_t& i) {
    int n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) n = n * 10 + (s[i++] - '0');
    return n;
}

// One command line, "AT" and what follows, spaces ignored.
void command(const std::string& line) {
    event("command " + line);
    std::string s;
    for (char c : line)
        if (c != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s.rfind("AT", 0) != 0) return;
    bool ok = true, answered = false;
    for (size_t i = 2; i < s.size() && ok;) {
        const char c = s[i++];
        switch (c) {
            case 'Z': reset(); event("reset"); digits(s, i); break;
            case 'E': echo = digits(s, i) != 0; break;
            case 'H': digits(s, i); online = false; event("hangup"); break;
            case 'A': answered = true; break;
            case 'S': {
                const int reg = digits(s, i);
                if (i < s.size() && s[i] == '=') {
                    ++i;
                    const int value = digits(s, i);
                    if (reg == 0) autoAnswer = value;
                }
                break;
            }
            case '&': ++i; digits(s, i); break;
            case 'V': case 'Q': case 'X': case 'M': case 'L': digits(s, i); break;
            default: ok = false;
        }
    }
    if (!ok) result("ERROR");
    else if (answered) connect();
    else result("OK");
}

void fromNode(const char* data, size_t n) {
    if (online) {
        // The escape, after the guard time: the node sends it alone.
        if (n == 3 && std::memcmp(data, "+++", 3) == 0) {
            online = false;
            event("escape");
            result("OK");
            return;
        }
        std::fwrite(data, 1, n, callerOut);
        std::fflush(callerOut);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (echo && !mute) send(std::string(1, c));
        if (c == '\r') {
            if (!commandLine.empty()) command(commandLine);
            commandLine.clear();
        } else if (c != '\n' && commandLine.size() < 256) {
            commandLine += c;
        }
    }
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'r') out += '\r';
        else if (e == 'n') out += '\n';
        else if (e == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else out += e;
    }
    return out;
}

void control(const std::string& line) {
    if (line == "ring") {
        event("ring");
        result("RING");
        if (autoAnswer > 0 && ++rings >= autoAnswer) connect();
    } else if (line.rfind("key ", 0) == 0) {
        if (online) send(unescape(line.substr(4)));
    } else if (line == "nocarrier") {
        if (online) {
            online = false;
            event("nocarrier");
            result("NO CARRIER");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: modem_emulator PTY CALLER_OUT [--mute]\n");
        return 2;
    }
    mute = argc > 3 && std::strcmp(argv[3], "--mute") == 0;
    port = open(argv[1], O_RDWR | O_NOCTTY);
    callerOut = std::fopen(argv[2], "ab");
    if (port < 0 || callerOut == nullptr) {
        std::perror("modem_emulator");
        return 1;
    }
    termios t{};
    if (tcgetattr(port, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(port, TCSANOW, &t);
    }
    event("ready");
    std::string input;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {port, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        char buffer[2048];
        if (p[1].revents & POLLIN) {
            const ssize_t n = read(port, buffer, sizeof buffer);
            if (n > 0) fromNode(buffer, static_cast<size_t>(n));
        } else if (p[1].revents & (POLLHUP | POLLERR)) {
            // Nobody on the node's end: it answers every poll at once.
            usleep(20000);
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) return 0;
            input.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1))
                control(input.substr(0, end));
        }
    }
}
