// The protocols a line can speak: each listener's, named on the node's
// command line and in the log.
#pragma once

enum class Protocol { Telnet, Raw, Ssh, Web };

// "telnet", "raw", "ssh", "web".
const char* protocolName(Protocol p);
bool protocolNamed(const char* name, Protocol& p);
