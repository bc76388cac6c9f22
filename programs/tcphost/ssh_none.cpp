// A build without libssh (the Windows one: Debian has no MinGW libssh): the
// host and its nodes know SSH only to say that it is missing.

#include "programs/tcphost/ssh_front.h"
#include "programs/tcphost/ssh_keys.h"


namespace {
const char kMissing[] = "this tcphost was built without SSH (libssh was not found)";
}

namespace sshkeys {

bool available(std::string& why) {
    why = kMissing;
    return false;
}
bool check(const std::string&, HostKey&, std::string& reason) {
    reason = kMissing;
    return false;
}
std::string defaultFolder() { return {}; }
bool makeOrReuse(const std::string&, std::vector<HostKey>&, std::string& reason) {
    reason = kMissing;
    return false;
}
bool prepare(const std::vector<std::string>&, const std::string&, std::vector<HostKey>&, std::string& reason) {
    reason = kMissing;
    return false;
}

}  // namespace sshkeys

namespace sshfront {

struct Front::State {};

Front::Front() : s_(std::make_unique<State>()) {}
Front::~Front() = default;
std::string Front::callerEnd() const { return {}; }
bool Front::accept(int, const Settings&, Login&, std::string& reason) {
    reason = kMissing;
    return false;
}
int Front::start(Resized) { return -1; }
void Front::finish(int) {}

}  // namespace sshfront
