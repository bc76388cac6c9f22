// The host's outside classes, as far as localcon and the host's stand-in
// libraries know them. Both are built from this one header, so the launcher
// and the libraries always agree on a class's layout and dispatch table.
#pragma once

#include <cstdint>

class TCom;

#if defined(_WIN32)
#  define HOST_EXPORT __declspec(dllexport)
#  define HOST_IMPORT __declspec(dllimport)
#else
#  define HOST_EXPORT __attribute__((visibility("default")))
#  define HOST_IMPORT __attribute__((visibility("default")))
#endif

#if defined(BUILDING_BBS)
#  define BBS_API HOST_EXPORT
#else
#  define BBS_API HOST_IMPORT
#endif
#if defined(BUILDING_TARN_API)
#  define TARN_API HOST_EXPORT
#else
#  define TARN_API HOST_IMPORT
#endif
#if defined(BUILDING_MAILSTORE)
#  define MAILSTORE_API HOST_EXPORT
#else
#  define MAILSTORE_API HOST_IMPORT
#endif

// tarn_api: the configuration.
class TARN_API TConfig {
public:
    TConfig();
    ~TConfig();

    // 0 when no configuration was loaded, else non-zero. Either text may be
    // null.
    uint16_t Load(const char* first, const char* second);
    // Makes the configuration usable without anything loaded.
    void Default();

    uint16_t Line;
    char SystemName[64];
};

// tarn_api: the log. Its first four dispatch-table entries are fixed: the
// destructor, Open, Write, Close.
class TARN_API TLog {
public:
    TLog();
    virtual ~TLog();
    virtual uint16_t Open(const char* name);
    // `format` is a printf format: pass only constant texts as formats.
    virtual void Write(const char* format, ...);
    virtual void Close();

    void* File;
};

// tarn_api: a list of the host's objects.
class TARN_API TCollection {
public:
    TCollection();
    ~TCollection();

    void** Items;
    uint16_t Count;
};

// mailstore: the message base.
class MAILSTORE_API TMessageBase {
public:
    TMessageBase();

    uint16_t Areas;
};

// bbs: the engine. It serves one caller over Com and leaves Com, Log and Cfg
// for its owner to destroy.
class BBS_API TBbs {
public:
    TBbs();
    ~TBbs();

    void Run();

    uint32_t Speed;
    TCom* Com;
    TLog* Log;
    TConfig* Cfg;
};
