/*
 * Stamps each text with the local time and sends it to the target chosen last. write() and line()
 * both end in put(), the one place that writes. The target is held in descriptor_, path_ and three
 * flags, and m_ guards them against a switch or reopen() while a line is going out. owned_ marks a
 * descriptor that must be closed here, which standard output and standard error are not.
 */
#include "programs/common/log.h"

#include <cstdarg>
#include <cstdio>

#include "programs/common/local_time.h"
#include "programs/common/system.h"

namespace common {

namespace {

std::string stamped(const std::string& text) {
    const std::tm parts = localTime(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &parts);
    return stamp + text + "\n";
}

}  // namespace

Log::~Log() {
    if (owned_) closeDescriptor(descriptor_);
}

bool Log::toFile(const std::string& path, std::string& reason) {
    // Opened before the old descriptor is given up, so a failure returns with nothing changed.
    const int fd = openToAppend(path, reason);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> hold(m_);
    if (owned_) closeDescriptor(descriptor_);
    descriptor_ = fd;
    owned_ = true;
    eachLine_ = nowhere_ = false;
    path_ = path;
    return true;
}

void Log::toFileEachLine(const std::string& path) {
    std::lock_guard<std::mutex> hold(m_);
    if (owned_) closeDescriptor(descriptor_);
    // With owned_ cleared, the number just closed is not closed a second time.
    owned_ = nowhere_ = false;
    eachLine_ = true;
    path_ = path;
}

void Log::toStandardError() {
    std::lock_guard<std::mutex> hold(m_);
    if (owned_) closeDescriptor(descriptor_);
    descriptor_ = 2;
    owned_ = eachLine_ = nowhere_ = false;
    path_.clear();
}

void Log::toNothing() {
    std::lock_guard<std::mutex> hold(m_);
    // The descriptor and owned_ stay, so an open file is still closed by the destructor.
    nowhere_ = true;
}

bool Log::reopen(std::string& reason) {
    std::lock_guard<std::mutex> hold(m_);
    // Only a file held by toFile() needs this; other targets count as success.
    if (!owned_) return true;
    const int fd = openToAppend(path_, reason);
    if (fd < 0) return false;
    closeDescriptor(descriptor_);
    descriptor_ = fd;
    return true;
}

void Log::write(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Cuts the text to 1023 bytes; line() has no such limit.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    put(text);
}

void Log::line(const std::string& text) { put(text); }

uint64_t Log::lost() const {
    std::lock_guard<std::mutex> hold(m_);
    return lost_;
}

void Log::put(const std::string& text) {
    const std::string whole = stamped(text);
    std::lock_guard<std::mutex> hold(m_);
    // Dropped on purpose, so not counted as lost.
    if (nowhere_) return;
    int fd = descriptor_;
    std::string ignored;
    if (eachLine_) fd = openToAppend(path_, ignored);
    bool written = false;
    if (fd >= 0) {
        // The count of lines lost goes first, once: the reader then knows
        // where the gap is.
        if (lost_ > 0) {
            const std::string gap = stamped(std::to_string(lost_) + " log line" + (lost_ == 1 ? "" : "s") +
                                            " could not be written before this one");
            if (writeAll(fd, gap.data(), gap.size())) lost_ = 0;
        }
        // Tried only once the gap is reported: with 3 lost and that report failing, this line
        // makes it 4.
        written = lost_ == 0 && writeAll(fd, whole.data(), whole.size());
        if (eachLine_) closeDescriptor(fd);
    }
    if (!written) ++lost_;
}

Log& log() {
    static Log theLog;
    return theLog;
}

}  // namespace common
