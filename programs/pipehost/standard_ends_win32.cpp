/*
 * Looks the handles up on each call and opens nothing itself.
 */
#include "programs/pipehost/standard_ends.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void* standardInput() { return GetStdHandle(STD_INPUT_HANDLE); }
void* standardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }
