// The run folder's lock files: one per line in use, held (locked) by the
// line's node for as long as its call lasts and holding the caller's
// address, so that a host started while calls of an earlier one are still
// on never gives their lines away, counts them, and sees them end.
#pragma once

#include <string>

namespace run_dir {

// The node's hold on its line. The file is made if need be; its text
// becomes `what` (the caller's address, port and protocol, and the call's
// start). False with the reason when the line is held already or the file
// cannot be had.
class Hold {
public:
    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // The line let go: the file emptied (a free line), then unlocked.
    ~Hold();
    bool take(const std::string& dir, int line, const std::string& what, std::string& reason);

private:
    int descriptor_ = -1;
};

// What the host sees of a line: held by a live node (its file's text in
// `what`); free; or free, but left with a call's text by a node that did
// not end as it should (killed, say): `what` is then that call, and the
// file is emptied.
enum class Seen { Held, Free, LeftByAnEndedCall };
Seen look(const std::string& dir, int line, std::string& what);

// Whether the folder is there and can be written, made if it is not there;
// false with the reason.
bool ready(const std::string& dir, std::string& reason);

}  // namespace run_dir
