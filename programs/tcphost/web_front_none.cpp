// The web front of a build without Boost.Beast or xterm.js: the node
// answers a web caller's connection with nothing and says why.
#include "programs/tcphost/web_built.h"
#include "programs/tcphost/web_front.h"

namespace web {

struct Front::Session {};

std::string pageFolder() { return {}; }

Front::Front(Settings) {}
Front::~Front() = default;

bool Front::begin(intptr_t, door::Terminal&, uint16_t&, std::string& note) {
    note = std::string("web: ") + kNotBuilt;
    return false;
}

void Front::finish() {}

}  // namespace web
