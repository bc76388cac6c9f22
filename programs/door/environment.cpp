/*
 * Builds the NAME=VALUE list a door is started with: the host's entries are filtered by name, the
 * call's own are appended, and the whole is sorted. The terminal type is settled in a separate
 * step, and its result is handed in as `term`, which goes into the list unchecked.
 */
#include "programs/door/environment.h"

#include <algorithm>
#include <cctype>

#include "programs/common/door_line.h"

namespace door {

namespace {

// Names compare without regard to case, as Windows has them.
bool sameName(const std::string& a, const std::string& b) {
    // The sizes are compared first, since std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The refusals come before `passed` is looked at, so passing TERM or DOOR_LINE by name cannot put
// a second entry beside the call's.
bool kept(const std::string& name, const std::vector<std::string>& passed) {
    // What the call sets itself is never the host's.
    if (sameName(name, "TERM") || sameName(name, "COLUMNS") || sameName(name, "LINES") ||
        (name.size() > 5 && sameName(name.substr(0, 5), "DOOR_")))
        return false;
    static const char* const kKept[] = {"PATH", "HOME", "LANG", "TZ", "SYSTEMROOT", "WINDIR",
                                        "COMSPEC", "PATHEXT", "TEMP", "TMP"};
    for (const char* k : kKept)
        if (sameName(name, k)) return true;
    if (name.size() > 3 && sameName(name.substr(0, 3), "LC_")) return true;
    for (const std::string& p : passed)
        if (sameName(name, p)) return true;
    return false;
}

}  // namespace

std::string terminalType(const std::string& callerType) {
    std::string type;
    for (char c : callerType) type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Cuts at the last dash each round: a-b-c is tried whole, then as a-b, then as a. A leading
    // dash leaves nothing, which ends in ansi.
    while (!type.empty()) {
        if (terminfoKnows(type)) return type;
        const size_t dash = type.rfind('-');
        if (dash == std::string::npos) break;
        type.erase(dash);
    }
    return "ansi";
}

std::vector<std::string> doorEnvironment(const std::vector<std::string>& host, const std::vector<std::string>& passed,
                                         const std::string& term, uint16_t columns, uint16_t rows,
                                         const CallInfo& call) {
    std::vector<std::string> env;
    for (const std::string& v : host) {
        // The first '=' ends the name, so a value may hold more of them; an entry with no name
        // before it is dropped.
        const size_t eq = v.find('=');
        if (eq != std::string::npos && eq > 0 && kept(v.substr(0, eq), passed)) env.push_back(v);
    }
    env.push_back("TERM=" + term);
    env.push_back("COLUMNS=" + std::to_string(columns));
    env.push_back("LINES=" + std::to_string(rows));
    env.push_back("DOOR_LINE=" + std::to_string(call.line));
    // An unknown detail leaves its variable out instead of setting it empty.
    if (!call.protocol.empty()) env.push_back("DOOR_PROTOCOL=" + call.protocol);
    if (!call.callerAddress.empty()) env.push_back("DOOR_CALLER_ADDRESS=" + call.callerAddress);
    if (call.callerPort != 0) env.push_back("DOOR_CALLER_PORT=" + std::to_string(call.callerPort));
    if (!call.callerName.empty()) env.push_back("DOOR_CALLER_NAME=" + call.callerName);
    std::sort(env.begin(), env.end());
    return env;
}

}  // namespace door
