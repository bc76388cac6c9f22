// Processor time of the Wine server that serves this process's prefix, for
// the idle figures of the benchmarks built for Windows: under Wine most of
// what a waiting call costs is spent there, outside the process. Read from
// the host's /proc through drive Z:. 0 on Windows itself, or when the
// server cannot be found.
#pragma once

#if defined(_WIN32)
#  include <windows.h>

#  include <cstdio>
#  include <cstdlib>
#  include <cstring>
#  include <string>

namespace bench {

inline std::string readHostFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The server's /proc directory: the wineserver process whose
// environment names our WINEPREFIX (each prefix has a server of its own).
inline std::string wineServerDirectory() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) return {};
    const std::string wanted = std::string("WINEPREFIX=") + prefix;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::string directory;
    do {
        if (found.cFileName[0] < '1' || found.cFileName[0] > '9') continue;
        const std::string d = std::string("Z:\\proc\\") + found.cFileName;
        // "wineserver", or "wineserver32" as Debian names it.
        if (readHostFile(d + "\\comm").rfind("wineserver", 0) != 0) continue;
        const std::string environment = readHostFile(d + "\\environ");
        for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
            if (environment.compare(at, wanted.size() + 1, wanted.c_str(), wanted.size() + 1) == 0) {
                directory = d;
                break;
            }
            if (environment.find('\0', at) == std::string::npos) break;
        }
    } while (directory.empty() && FindNextFileA(search, &found));
    FindClose(search);
    return directory;
}

// User and system time from /proc/PID/stat, in seconds (clock ticks of
// 1/100 s, as Linux reports them).
inline double wineServerTime() {
    static const std::string directory = wineServerDirectory();
    if (directory.empty()) return 0;
    const std::string stat = readHostFile(directory + "\\stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    const char* p = stat.c_str() + close + 2;
    for (int field = 3; field < 14 && *p != '\0'; ++field) p = std::strchr(p, ' ') ? std::strchr(p, ' ') + 1 : "";
    char* end = nullptr;
    const double user = std::strtod(p, &end);
    const double system = std::strtod(end, nullptr);
    return (user + system) / 100.0;
}

}  // namespace bench
#else
namespace bench {
inline double wineServerTime() { return 0; }
}  // namespace bench
#endif
