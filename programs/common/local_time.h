// The local time of a moment, as a log line's stamp wants it: safe on
// any thread (std::localtime is not).
#pragma once

#include <ctime>

std::tm localTime(std::time_t t);
