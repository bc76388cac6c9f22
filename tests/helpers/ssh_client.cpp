// An SSH client that asks what OpenSSH's client never does, for the SSH
// tests: it logs in only by public key, again and again, or it asks for a
// shell without a terminal. Built on libssh's client side.
//
//   ssh_client PORT keys N     N public key attempts with one made key;
//                              prints "denied" or "ended" for each
//   ssh_client PORT shell      a shell without pty-req; prints "refused"
//                              or "served"
// Exit status 0 once it has asked; 1 when it could not get that far.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libssh/libssh.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    ssh_session s = ssh_new();
    if (s == nullptr) return 1;
    const unsigned port = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const int quiet = SSH_LOG_NOLOG;
    const int noConfig = 0;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, "prober");
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    // libssh 0.10's client, told to disconnect while it waits for an
    // answer, closes its socket and then waits on it for ever; a bound
    // ends that wait.
    const long seconds = 3;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
    // The host key is not checked: the board's is not what is tried here.
    if (ssh_connect(s) != SSH_OK) {
        std::fprintf(stderr, "ssh_client: %s\n", ssh_get_error(s));
        return 1;
    }
    const std::string what = argv[2];
    if (what == "keys" && argc > 3) {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return 1;
        const int attempts = std::atoi(argv[3]);
        for (int i = 0; i < attempts; ++i) {
            const int rc = ssh_userauth_try_publickey(s, nullptr, key);
            std::printf("%s\n", rc == SSH_AUTH_DENIED ? "denied" : rc == SSH_AUTH_SUCCESS ? "accepted" : "ended");
            if (rc != SSH_AUTH_DENIED) break;
        }
        ssh_key_free(key);
    } else if (what == "shell") {
        if (ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) return 1;
        ssh_channel c = ssh_channel_new(s);
        if (c == nullptr || ssh_channel_open_session(c) != SSH_OK) return 1;
        std::printf("%s\n", ssh_channel_request_shell(c) == SSH_OK ? "served" : "refused");
    } else {
        return 2;
    }
    std::fflush(stdout);
    ssh_disconnect(s);
    ssh_free(s);
    return 0;
}
