// The engine's line for a web caller: the terminal line on the web front's
// local socket pair, whose far end is xterm.js, a UTF-8 terminal that is
// raw as an SSH caller's is. So it is the SSH line's (the console's key
// assembly, bare line feeds as CR LF), with UTF-8 both ways: the engine's
// code page 437 goes out as UTF-8, typed UTF-8 comes in as code page 437.
#pragma once

#include "programs/tcphost/ssh_line.h"

class TWebLine : public TSshLine {
public:
    TWebLine() : TSshLine(Input::Keys, Charset::Utf8) {}
};
