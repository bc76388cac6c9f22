/*
 * Settles which private key files the SSH host serves with, and makes them when none are named.
 * Given paths go one at a time through the same check that made keys must pass; with an empty
 * list, whatever is absent from the folder is created first. Each key that passes is appended to
 * the caller's list as path, type and fingerprint, while the loaded key itself is freed again. The
 * first failure ends the work with its reason, and keys that had passed by then stay in the list.
 */
#include "programs/tcphost/ssh_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

namespace sshkeys {
namespace {

// What is made when no key is given: Ed25519 for today's clients, RSA for
// the older terminal programs board callers still use, which know no other.
struct Made {
    // Joined to the folder to find the key again: under another name the next start would make a
    // new key, with a new fingerprint.
    const char* file;
    ssh_keytypes_e type;
    int bits;
};
// Keys are appended to the caller's list in this order.
constexpr Made kMade[] = {
    {"ssh_host_ed25519_key", SSH_KEYTYPE_ED25519, 0},
    {"ssh_host_rsa_key", SSH_KEYTYPE_RSA, 3072},
};

// A failure here yields "?" and not an error, so a key that loaded still passes check.
std::string fingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "?";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string printed = text != nullptr ? text : "?";
    ssh_string_free_char(text);
    return printed;
}

// Writes `text` to `path` whole or not at all: a new file of mode 0600
// beside it, renamed into place, so a host stopped half-way never leaves a
// short key that the next start would refuse.
bool writePrivate(const std::string& path, const char* text, std::string& reason) {
    const std::string scratch = path + ".new";
    ::unlink(scratch.c_str());
    // The mode holds from creation, so the secret is at no moment open to others. O_EXCL fails on
    // a name that exists, hence the unlink of a leftover first.
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = "cannot create " + scratch + ": " + std::strerror(errno);
        return false;
    }
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A short write goes on from where it stopped: 150 of 400 bytes taken leaves 250, starting
        // at text + 150.
        done += static_cast<size_t>(n);
    }
    // Synced before the rename, so that the final name is not given to data still unwritten.
    const bool written = done == length && ::fsync(fd) == 0;
    // Saved because close may change errno; a failed rename reports its own, fresh value instead.
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(scratch.c_str(), path.c_str()) != 0) {
        reason = "cannot write " + path + ": " + std::strerror(written ? errno : error);
        ::unlink(scratch.c_str());
        return false;
    }
    return true;
}

bool make(const Made& m, const std::string& path, std::string& reason) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(m.type, m.bits, &key) != SSH_OK) {
        reason = std::string("cannot make a ") + ssh_key_type_to_char(m.type) + " key";
        return false;
    }
    char* text = nullptr;
    // Exported without a passphrase, since check loads it without one.
    const bool exported = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) == SSH_OK;
    ssh_key_free(key);
    if (!exported) {
        reason = "cannot write out the new key for " + path;
        return false;
    }
    const bool written = writePrivate(path, text, reason);
    // The key's text is secret: not left in freed memory.
    std::memset(text, 0, std::strlen(text));
    ssh_string_free_char(text);
    return written;
}

}  // namespace

bool available(std::string&) { return true; }

// Only chooses a path and creates nothing. The system folder wins if writable, or if absent while
// /var/lib is writable. Relative values of either variable are ignored; without a usable HOME the
// result is ./.local/state/tcphost, under the working directory.
std::string defaultFolder() {
    const std::string system = "/var/lib/tcphost";
    if (::access(system.c_str(), W_OK) == 0 || (::access(system.c_str(), F_OK) != 0 && ::access("/var/lib", W_OK) == 0))
        return system;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/tcphost";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] == '/' ? home : ".") + "/.local/state/tcphost";
}

bool check(const std::string& path, HostKey& key, std::string& reason) {
    struct stat s{};
    if (::stat(path.c_str(), &s) != 0) {
        reason = "host key " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(s.st_mode)) {
        reason = "host key " + path + ": not a regular file";
        return false;
    }
    // The secret of every caller's connection: sshd refuses such a file too.
    if ((s.st_mode & 077) != 0) {
        char mode[8];
        // The mask drops the file type: st_mode 0100640 prints as 0640, refused for its group bit
        // 040.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(s.st_mode & 07777));
        reason = "host key " + path + ": mode " + mode +
                 " lets others read it; it must be readable by its owner only (chmod 600)";
        return false;
    }
    // The mode alone does not settle this: a 0600 file of another user passes the test above.
    if (::access(path.c_str(), R_OK) != 0) {
        reason = "host key " + path + ": " + std::strerror(errno);
        return false;
    }
    ssh_key loaded = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &loaded) != SSH_OK) {
        reason = "host key " + path + ": not a private key that can be read without a passphrase";
        return false;
    }
    // Filled in only once every test has passed, so a failure leaves the caller's key as it was.
    key.path = path;
    key.type = ssh_key_type_to_char(ssh_key_type(loaded));
    key.fingerprint = fingerprintOf(loaded);
    ssh_key_free(loaded);
    return true;
}

bool makeOrReuse(const std::string& folder, std::vector<HostKey>& keys, std::string& reason) {
    // The folders above it as a user's own are (~/.local/state), the last
    // one private.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0755);
    // An existing folder is accepted and keeps its mode. Failures higher up are not looked at
    // there; a missing parent shows here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = "cannot make the folder " + folder + " for the host keys: " + std::strerror(errno);
        return false;
    }
    for (const Made& m : kMade) {
        const std::string path = folder + "/" + m.file;
        // Only a file that is truly absent is made. Any other error goes on to check, which
        // reports it, so an existing key is not replaced.
        if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT && !make(m, path, reason)) return false;
        HostKey key;
        if (!check(path, key, reason)) return false;
        keys.push_back(key);
    }
    return true;
}

bool prepare(const std::vector<std::string>& given, const std::string& folder, std::vector<HostKey>& keys,
             std::string& reason) {
    if (given.empty()) return makeOrReuse(folder, keys, reason);
    for (const std::string& path : given) {
        HostKey key;
        if (!check(path, key, reason)) return false;
        keys.push_back(key);
    }
    return true;
}

}  // namespace sshkeys
