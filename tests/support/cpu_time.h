// Processor time (user and system), in seconds, for the tests and
// benchmarks that show a wait costs next to nothing.
#pragma once

namespace support {

// Of the calling thread; under Windows of the whole process, since Wine
// counts no thread times.
double threadProcessorTime();

// Of the whole process.
double processProcessorTime();

}  // namespace support
