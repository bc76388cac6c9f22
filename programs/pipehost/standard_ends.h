// The line's ends as TPipe carries them: descriptors 0 and 1 on POSIX,
// the standard handles' values on Windows.
#pragma once

void* standardInput();
void* standardOutput();
