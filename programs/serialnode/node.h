// The node's calls: the modem's set-up, answering, the engine's run on the
// line, and the hang-up; or, on a direct cable, a call per first byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/common/log.h"
#include "programs/serialnode/modem_line.h"

struct NodeOptions {
    std::string port;
    std::string logPath;  // --log: empty for standard output
    uint32_t speed = 57600;
    uint16_t line = 1;
    std::vector<std::string> init;  // empty: ATZ, then ATE0 V1 S0=0 (S0=1 to answer by itself)
    bool autoAnswer = false;
    bool direct = false;
    bool once = false;
    std::chrono::seconds idle{0};              // 0: a silent caller stays
    bool utf8 = false;                         // --charset utf-8
    std::vector<std::string> config;           // the engine's configuration arguments, as localcon's (two at most)
    char* const* door = nullptr;               // --door: the program and its arguments, null-terminated
    bool pipes = false;                        // --pipes: the door on plain pipes, not a pseudo-terminal
    std::vector<std::string> doorEnvironment;  // --door-env NAME: host variables the door gets
    std::chrono::milliseconds okWait{5000};
    std::chrono::milliseconds retryPause{1000};
    std::chrono::milliseconds connectWait{60000};
    std::chrono::milliseconds dtrLow{1000};
};

// Serves calls on the open line until --once's call is over or Stop; the
// program's exit status: 1 when the modem does not answer its set-up or the
// port's other side has gone.
int serveCalls(TModemLine& line, const NodeOptions& options, common::Log& log);
