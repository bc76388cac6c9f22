// A caller's node process, as tcphost starts and watches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A process id on POSIX, a process handle's value on Windows.
using Node = intptr_t;
constexpr Node kNoNodeStarted = 0;

// Readies nodes of `program` for callers to come, for a host of `lines`
// lines: on Windows a few node processes started ahead (spares), so that a
// caller waits for a hand-over rather than for a process start. Spares hold
// no line and end with the host. Nothing on POSIX, where a start is quick.
void prepareNodes(const std::string& program, int lines);

// Starts `program` for `line` (on Windows: takes a spare if one is ready)
// with the accepted `socket` handed to it (see programs/common/handover.h),
// and the line's own arguments (--raw, or --ssh and its keys) and --door
// COMMAND... passed on; `id` gets its process id.
Node startNode(const std::string& program, int line, uint16_t socket, const std::vector<std::string>& lineArguments,
               char* const* door, unsigned long& id);

// Asks the node to end its call (SIGTERM: it tells its caller and hangs
// up); on Windows, where a node cannot be asked, it is ended.
void stopNode(Node node);
// Ends the node and what it started without asking.
void killNode(Node node);

// How the node ended, once it has (and then it is gone); empty while it runs.
std::string nodeEnding(Node node);
