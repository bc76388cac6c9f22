// Marks the classes whose member functions comm exports. Everything else in
// the library stays hidden, so its boundary is exactly the classes' members.
#pragma once

#if defined(COMM_STATIC)
#  define COMM_API
#elif defined(_WIN32)
#  if defined(COMM_BUILD)
#    define COMM_API __declspec(dllexport)
#  else
#    define COMM_API __declspec(dllimport)
#  endif
#else
#  define COMM_API __attribute__((visibility("default")))
#endif
