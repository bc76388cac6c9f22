/*
 * Casts descriptor numbers to pointer values, so a null input means descriptor 0.
 */
#include "programs/pipehost/standard_ends.h"

#include <cstdint>

void* standardInput() { return reinterpret_cast<void*>(intptr_t{0}); }
void* standardOutput() { return reinterpret_cast<void*>(intptr_t{1}); }
