/*
 * Keeps each line's lock file with flock, which the kernel drops when the last descriptor for that
 * open file closes, so a killed node's line comes free by itself. Hold::take() locks first and
 * then writes the call's text; the destructor empties the file before letting go. look() tries the
 * same lock, and text found in an unlocked file therefore means a call that never reached its
 * destructor.
 */
#include "programs/tcphost/run_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace run_dir {

namespace {

std::string fileOf(const std::string& dir, int line) { return dir + "/line-" + std::to_string(line) + ".lock"; }

// Reads at explicit offsets, so the descriptor's own position neither matters nor moves.
std::string contents(int fd) {
    std::string text;
    char bytes[512];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, bytes, sizeof bytes, at)) > 0) {
        text.append(bytes, static_cast<size_t>(n));
        at += n;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

Hold::~Hold() {
    if (descriptor_ < 0) return;
    // Emptied while still locked: the other way round, look() could find the text and report an
    // ended call.
    [[maybe_unused]] const int ignored = ftruncate(descriptor_, 0);
    close(descriptor_);  // the lock goes with the last descriptor
}

bool Hold::take(const std::string& dir, int line, const std::string& what, std::string& reason) {
    // Close-on-exec: a door the node starts must not hold the line after
    // the node has gone.
    const int fd = open(fileOf(dir, line).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = fileOf(dir, line) + ": " + std::strerror(errno);
        return false;
    }
    // Does not wait for a holder, and comes before the truncation below so that a refused take
    // leaves the holder's text whole.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = fileOf(dir, line) + ": " + (errno == EWOULDBLOCK ? "held by another node" : std::strerror(errno));
        close(fd);
        return false;
    }
    const std::string text = what + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        reason = fileOf(dir, line) + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    descriptor_ = fd;
    return true;
}

Seen look(const std::string& dir, int line, std::string& what) {
    const int fd = open(fileOf(dir, line).c_str(), O_RDWR | O_CLOEXEC);
    // A file that cannot be opened, such as one not made yet, reads as free, and `what` is left as
    // it was.
    if (fd < 0) return Seen::Free;
    Seen seen = Seen::Free;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        seen = Seen::Held;
        what = contents(fd);
    } else {
        what = contents(fd);
        if (!what.empty()) {
            seen = Seen::LeftByAnEndedCall;
            // Emptied under the lock, so a left call is reported once and the next look() says
            // Free.
            [[maybe_unused]] const int ignored = ftruncate(fd, 0);
        }
    }
    close(fd);
    return seen;
}

bool ready(const std::string& dir, std::string& reason) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        reason = dir + ": " + std::strerror(errno);
        return false;
    }
    // Making files in a folder takes both write and search permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        reason = dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace run_dir
