// The SSH host keys of tcphost: given by the sysop (--host-key FILE), or
// made once in the run folder and kept there. The host checks them at start,
// so a key that cannot serve is an error before the first caller, and logs
// each key's fingerprint for the sysop to publish; each node loads them again
// for its own key exchange (ssh_front.h).
//
// A build without libssh has these functions too: they say so instead.
#pragma once

#include <string>
#include <vector>

namespace sshkeys {

// False in a build made without libssh; `why` then says so.
bool available(std::string& why);

struct HostKey {
    std::string path;
    std::string type;         // "ssh-ed25519", "ssh-rsa", ...
    std::string fingerprint;  // "SHA256:..." as ssh-keygen -l shows it
};

// Checks one private key file as a server must find it: present, a regular
// file, readable by us, open to nobody else (no group or other bits, as sshd
// demands), and a private key libssh can load without a passphrase.
bool check(const std::string& path, HostKey& key, std::string& reason);

// The keys made when none are given: one per type, in `folder`, made at the
// first start (the folder too, mode 0700) with mode 0600, reused afterwards.
// A key file found there is checked like a given one.
bool makeOrReuse(const std::string& folder, std::vector<HostKey>& keys, std::string& reason);

// Where the made keys go when no run folder is given: /var/lib/tcphost
// where this user may make or write it (a service run as root, or as a user
// given that folder), else ~/.local/state/tcphost ($XDG_STATE_HOME/tcphost),
// so that a sysop trying the host as themselves gets keys that last too.
std::string defaultFolder();

// What the host does at start: the `given` key files checked, or with none
// given, the made ones in `folder`; false with the reason for the first
// that cannot serve.
bool prepare(const std::vector<std::string>& given, const std::string& folder, std::vector<HostKey>& keys,
             std::string& reason);

}  // namespace sshkeys
