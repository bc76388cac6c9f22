// A program's log: one line per event, "2026-12-21 04:48:10 text", in local
// time. Standard output unless a file is named; a file is appended to, and
// reopened on request (a SIGHUP, as logrotate expects). Lines come from any
// thread, each written whole by one write. A line that cannot be written
// (a full disk, a log reader that went away) is counted and never fatal;
// the count is written once writing works again.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace common {

class Log {
public:
    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log();

    // From now on lines go to `path`, appended; false with the reason (and
    // the log as it was) when it cannot be opened.
    bool toFile(const std::string& path, std::string& reason);
    // Each line opens the file afresh: for a process that writes a line or
    // two in a long life, so a renamed log never keeps its lines.
    void toFileEachLine(const std::string& path);
    // To standard error; or nowhere (a node under inetd whose standard
    // error is the caller's connection).
    void toStandardError();
    void toNothing();

    // The file opened again under its name; false with the reason, and the
    // old one kept, when that fails.
    bool reopen(std::string& reason);

    void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void line(const std::string& text);

    // Lines not written since the last report.
    uint64_t lost() const;

private:
    void put(const std::string& text);

    mutable std::mutex m_;
    int descriptor_ = 1;
    bool owned_ = false;
    bool eachLine_ = false;
    bool nowhere_ = false;
    std::string path_;
    uint64_t lost_ = 0;
};

// The program's own log, for the parts of it that report.
Log& log();

}  // namespace common
