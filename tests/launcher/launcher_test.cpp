// localcon as a whole: the built program runs as a child process against
// recording stand-ins of the host's libraries, which write one line per call
// into a record file. The stand-ins come first in the loader's search: on
// ELF platforms through LD_LIBRARY_PATH; on Windows, whose loader looks in
// the program's own folder first, by running a copy of localcon.exe with
// comm.dll and the stand-ins beside it. The child has no console or terminal
// of its own (a new session; a detached process), so the console transport
// finds no keyboard and nothing can wait for a key. The command line's
// grammar is tested in this process, on the parser the program uses; a few
// of its cases also run through the program.

#include <gtest/gtest.h>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/arguments.h"
#include "tests/support/process.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// The file names the loader binds by.
#if defined(_WIN32)
const char* const kHostLibraries[] = {"bbs.dll", "tarn_api.dll", "mailstore.dll"};
#else
const char* const kHostLibraries[] = {"libbbs.so", "libtarn_api.so", "libmailstore.so"};
#endif

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const Lines& lines) {
    std::string out;
    for (const auto& l : lines) out += "  " + l + "\n";
    return out;
}

unsigned long processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// A directory of its own for each run: the record, the output, the copies.
// Named after the process, which tests running side by side never share.
class TempDir {
public:
    TempDir() {
        static unsigned serial = 0;
        const fs::path base = testing::TempDir();
        for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
            const fs::path candidate =
                base / ("localcon." + std::to_string(processId()) + "." + std::to_string(++serial));
            std::error_code error;
            if (fs::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Outcome {
    bool started = false;  // the process was created
    bool ended = false;    // it ended within the bound
#if defined(_WIN32)
    unsigned long code = 0;  // from GetExitCodeProcess
    bool exitedWith(unsigned long expected) const { return ended && code == expected; }
    std::string how() const {
        char text[32];
        std::snprintf(text, sizeof text, "exit code 0x%08lx", code);
        return ended ? text : "did not end";
    }
#else
    long code = -1;  // the exit status; -1 when a signal ended it
    int signal = 0;
    bool exitedWith(int expected) const { return ended && code == expected; }
    std::string how() const {
        if (!ended) return "did not end";
        return signal != 0 ? "signal " + std::to_string(signal) : "exit status " + std::to_string(code);
    }
#endif
    Lines record;
    std::string out, err;
};

struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=VALUE, the scenario knobs
    fs::path program = LOCALCON_PROGRAM;
    // The recording stand-ins to put in front of the program's own
    // libraries; empty: none, the program finds what lies beside it.
    fs::path recordingDir = RECORDING_DIR;
};

// localcon, comm and the stand-ins from `recordingDir` in `dir`, all but
// `missing`; the copy of the program to run.
fs::path stage(const fs::path& dir, const fs::path& recordingDir, const std::string& missing) {
    const fs::path program = LOCALCON_PROGRAM, copy = dir / program.filename();
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    std::vector<fs::path> libraries{COMM_LIBRARY};
    for (const char* name : kHostLibraries) libraries.push_back(recordingDir / name);
    for (const fs::path& lib : libraries)
        if (lib.filename() != missing) fs::copy_file(lib, dir / lib.filename());
    return copy;
}

// Environment variables the tests set or must not inherit.
bool isOurs(const char* entry) {
    for (const char* name : {"LD_LIBRARY_PATH=", "LD_PRELOAD=", "LOCALCON_"}) {
        const size_t n = std::strlen(name);
#if defined(_WIN32)
        // Windows' variable names ignore case.
        if (_strnicmp(entry, name, n) == 0) return true;
#else
        if (std::strncmp(entry, name, n) == 0) return true;
#endif
    }
    return false;
}

#if defined(_WIN32)

// The process's environment without our variables, then `extra`, sorted by
// name without regard to case as Windows keeps it.
std::vector<std::string> environmentOf(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    if (char* block = GetEnvironmentStringsA()) {
        for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1)
            if (!isOurs(e)) entries.emplace_back(e);
        FreeEnvironmentStringsA(block);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    auto name = [](const std::string& entry) {
        // "=C:=C:\\..." entries keep their leading '=' in the name.
        std::string n = entry.substr(0, entry.find('=', 1));
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::string& a, const std::string& b) { return name(a) < name(b); });
    return entries;
}

#else

// The process's environment without our variables, then `extra`.
std::vector<std::string> environmentOf(const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (!isOurs(*e)) environment.emplace_back(*e);
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

#endif

// Long enough for any run, short of hanging the suite for ever.
constexpr std::chrono::milliseconds kWait{30000};

// Starts `program` in `dir` with stdin from the null device and stdout and
// stderr into files, without a terminal (on Windows a detached process, no
// console), and waits for it.
void start(Outcome& outcome, const fs::path& program, const std::vector<std::string>& args,
           const std::vector<std::string>& env, const fs::path& dir, const fs::path& out, const fs::path& err) {
    support::ChildSetup setup;
#if defined(_WIN32)
    setup.inputFile = "NUL";
    setup.detached = true;
    // A missing DLL is reported by the loader in a box that waits for a
    // click unless the error mode, which the child inherits, says not to.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#else
    setup.inputFile = "/dev/null";
    setup.newSession = true;
#endif
    setup.outputFile = out.string();
    setup.errorFile = err.string();
    setup.directory = dir.string();
    setup.environment = environmentOf(env);
    support::Child child;
    outcome.started = child.start(program.string(), args, setup);
    if (!outcome.started) {
#if defined(_WIN32)
        ADD_FAILURE() << "CreateProcessA failed with error " << GetLastError();
#endif
        return;
    }
    const long code = child.wait(kWait);
    outcome.ended = !child.timedOut();
    if (!outcome.ended) ADD_FAILURE() << program << " did not end within " << kWait.count() << " ms; ended by force";
#if defined(_WIN32)
    outcome.code = static_cast<unsigned long>(code);
#else
    outcome.code = code;
    outcome.signal = child.signal();
#endif
}

// Runs the program in `dir` with the scenario's arguments and variables and
// collects what it left: the record, stdout, stderr.
Outcome run(const Launch& launch, const fs::path& dir) {
    const fs::path record = dir / "record", out = dir / "stdout", err = dir / "stderr";
    std::vector<std::string> env;
    fs::path program = launch.program;
    if (!launch.recordingDir.empty()) {
#if defined(_WIN32)
        program = stage(dir, launch.recordingDir, "");
#else
        env.push_back("LD_LIBRARY_PATH=" + launch.recordingDir.string());
#endif
    }
    env.push_back("LOCALCON_RECORD=" + record.string());
    env.insert(env.end(), launch.env.begin(), launch.env.end());

    Outcome outcome;
    start(outcome, program, launch.args, env, dir, out, err);
    if (!outcome.started) return outcome;
    outcome.record = splitLines(readFile(record));
    outcome.out = readFile(out);
    outcome.err = readFile(err);
    return outcome;
}

// A run that went through: normal exit, and not a byte of the launcher's
// own on the screen (the recording libraries print nothing either).
Outcome runQuietly(const Launch& launch) {
    TempDir dir;
    EXPECT_FALSE(dir.path().empty()) << "no temporary directory";
    Outcome o = run(launch, dir.path());
    EXPECT_TRUE(o.started) << "could not start " << launch.program;
    EXPECT_TRUE(o.exitedWith(0)) << o.how() << ", stderr:\n" << o.err;
    EXPECT_EQ(o.out, "") << "localcon wrote to stdout";
    EXPECT_EQ(o.err, "") << "localcon wrote to stderr";
    return o;
}

// The record of a complete run with the configuration loaded: `load` is the
// Load line, `run` the Run line.
Lines fullRecord(const std::string& load, const std::string& run) {
    return {"TBbs()", "TConfig()", load, "TLog()", "Open \"local.log\"", "Write \"+Connect Local\"", run,
            "~TConfig", "Close", "~TLog", "~TBbs"};
}

const std::string kRunAllSet = "Run Speed=57600 Com=TStdio Cfg=set Log=set";

// --- The command line ----------------------------------------------------

// The parser the program uses, in this process: each case's arguments after
// a program name, in a vector of exactly argc entries with no null after
// them, so that a read past the last argument shows (under the sanitizers).
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    int32_t line;        // as parsed; the launcher stores its low 16 bits
    const char* first;   // null: none
    const char* second;  // null: none
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParsedArguments : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsedArguments, AsTheGrammarHasThem) {
    const ParseCase& c = GetParam();
    const size_t argc = c.args.size() + 1;
    std::unique_ptr<const char*[]> argv(new const char*[argc]);
    argv[0] = "localcon";
    for (size_t i = 1; i < argc; ++i) argv[i] = c.args[i - 1].c_str();
    const localcon::Arguments parsed = localcon::parseArguments(static_cast<int>(argc), argv.get());
    EXPECT_EQ(parsed.line, c.line);
    // The positional arguments are the very texts of argv, not copies.
    auto expectArgument = [&](const char* got, const char* expected, const char* which) {
        if (expected == nullptr) {
            EXPECT_EQ(got, nullptr) << which;
            return;
        }
        ASSERT_NE(got, nullptr) << which;
        EXPECT_STREQ(got, expected) << which;
        EXPECT_TRUE(std::find(argv.get() + 1, argv.get() + argc, got) != argv.get() + argc)
            << which << " does not point into argv";
    };
    expectArgument(parsed.first, c.first, "first");
    expectArgument(parsed.second, c.second, "second");
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, ParsedArguments,
    testing::Values(
        // Positional arguments: the first two, the rest ignored.
        ParseCase{"None", {}, 0, nullptr, nullptr},
        ParseCase{"One", {"one"}, 0, "one", nullptr},
        ParseCase{"ThirdIgnored", {"one", "two", "three"}, 0, "one", "two"},
        ParseCase{"SwitchBetween", {"one", "/LINE", "2", "two"}, 2, "one", "two"},
        ParseCase{"OtherSlashWords", {"/X", "/"}, 0, "/X", "/"},
        ParseCase{"EmptyPositional", {"", "two"}, 0, "", "two"},
        // The switch: a whole argument, A to Z folded.
        ParseCase{"Lower", {"/line", "3"}, 3, nullptr, nullptr},
        ParseCase{"Capitalised", {"/Line", "3"}, 3, nullptr, nullptr},
        ParseCase{"Mixed", {"/lInE", "3"}, 3, nullptr, nullptr},
        ParseCase{"WithEquals", {"/LINE=3"}, 0, "/LINE=3", nullptr},
        ParseCase{"Longer", {"/LINES", "3"}, 0, "/LINES", "3"},
        ParseCase{"Shorter", {"/LIN", "3"}, 0, "/LIN", "3"},
        ParseCase{"NoSlash", {"LINE", "3"}, 0, "LINE", "3"},
        ParseCase{"SwitchAsValue", {"/LINE", "/LINE", "5"}, 0, "5", nullptr},
        ParseCase{"LaterWins", {"/LINE", "1", "/LINE", "2"}, 2, nullptr, nullptr},
        ParseCase{"LastWithoutValue", {"one", "/LINE"}, 0, "one", nullptr},
        ParseCase{"ValueThenBareSwitch", {"/LINE", "9", "/LINE"}, 0, nullptr, nullptr},
        // The number: decimal, modulo 2^32 as a signed 32-bit value.
        ParseCase{"TrailingText", {"/LINE", "7x"}, 7, nullptr, nullptr},
        ParseCase{"NoDigits", {"/LINE", "abc"}, 0, nullptr, nullptr},
        ParseCase{"Empty", {"/LINE", ""}, 0, nullptr, nullptr},
        ParseCase{"MinusOne", {"/LINE", "-1"}, -1, nullptr, nullptr},
        ParseCase{"Above16Bits", {"/LINE", "65537"}, 65537, nullptr, nullptr},
        ParseCase{"Modulo2To32", {"/LINE", "4294967299"}, 3, nullptr, nullptr},
        ParseCase{"WrapsToNegative", {"/LINE", "2147483648"}, INT32_MIN, nullptr, nullptr},
        ParseCase{"SpacesAndPlus", {"/LINE", "  +12"}, 12, nullptr, nullptr},
        ParseCase{"AllSpaceKinds", {"/LINE", " \t\n\v\f\r-3"}, -3, nullptr, nullptr},
        ParseCase{"TwoSigns", {"/LINE", "+-5"}, 0, nullptr, nullptr},
        ParseCase{"SpaceAfterSign", {"/LINE", "- 5"}, 0, nullptr, nullptr},
        ParseCase{"StopsAtSpace", {"/LINE", "1 2"}, 1, nullptr, nullptr},
        ParseCase{"LeadingZeros", {"/LINE", "0010"}, 10, nullptr, nullptr},
        ParseCase{"NotHex", {"/LINE", "0x10"}, 0, nullptr, nullptr}),
    [](const testing::TestParamInfo<ParseCase>& tested) { return std::string(tested.param.name); });

// The same through the built program, for what only a whole run shows: the
// arguments as the platform's start-up code splits them, and the low 16
// bits of the number in the configuration's Line before Load.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    std::string load;  // the Load line: both texts and Line at that moment
};

// Cases print as their names in test listings.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ReachLoadAsParsed) {
    const ArgumentCase& c = GetParam();
    const Outcome o = runQuietly({c.args, {}});
    Lines loads;
    for (const auto& line : o.record)
        if (line.rfind("Load ", 0) == 0) loads.push_back(line);
    EXPECT_EQ(loads, Lines{c.load}) << "record:\n" << joined(o.record);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, Arguments,
    testing::Values(
        ArgumentCase{"SwitchBetween", {"one", "/LINE", "2", "two"}, "Load \"one\" \"two\" Line=2"},
        // Handed over as the start-up code split them, quotes and
        // backslashes included.
        ArgumentCase{"QuotesAndBackslashes", {"say \"hi\"", "a\\b\\\\\"c\\"},
                     R"(Load "say \"hi\"" "a\\b\\\\\"c\\" Line=0)"},
        ArgumentCase{"MinusOne", {"/LINE", "-1"}, "Load (null) (null) Line=65535"}),
    [](const testing::TestParamInfo<ArgumentCase>& tested) { return std::string(tested.param.name); });

// --- Load's answer -------------------------------------------------------

class LoadAnswer : public testing::TestWithParam<unsigned> {};

// Default follows Load only when Load answered 0; any other 16-bit value
// counts as loaded.
TEST_P(LoadAnswer, DecidesOnDefault) {
    const unsigned answer = GetParam();
    const Outcome o = runQuietly({{"cfg"}, {"LOCALCON_LOAD_ANSWERS=" + std::to_string(answer)}});
    Lines expected = fullRecord("Load \"cfg\" (null) Line=0", kRunAllSet);
    if (answer == 0) expected.insert(expected.begin() + 3, "Default");
    EXPECT_EQ(o.record, expected) << "record:\n" << joined(o.record);
}

INSTANTIATE_TEST_SUITE_P(Launcher, LoadAnswer, testing::Values(0u, 1u, 2u, 256u, 65535u));

// --- Order of the calls and teardown -------------------------------------

struct TeardownCase {
    const char* name;
    const char* knob;  // LOCALCON_RUN
    Lines afterRun;    // the record from Run's own line on
};

void PrintTo(const TeardownCase& c, std::ostream* os) { *os << c.name; }

class Teardown : public testing::TestWithParam<TeardownCase> {};

// Everything before Run is fixed; what Run leaves in the members decides
// what the launcher destroys, and in which order.
TEST_P(Teardown, FollowsTheMembersAfterRun) {
    const TeardownCase& c = GetParam();
    const Outcome o = runQuietly({{"one", "/LINE", "2", "two"}, {std::string("LOCALCON_RUN=") + c.knob}});
    Lines expected{"TBbs()", "TConfig()", "Load \"one\" \"two\" Line=2", "TLog()", "Open \"local.log\"",
                   "Write \"+Connect Local\""};
    expected.insert(expected.end(), c.afterRun.begin(), c.afterRun.end());
    EXPECT_EQ(o.record, expected) << "record:\n" << joined(o.record);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, Teardown,
    testing::Values(
        TeardownCase{"AsHandedOver", "", {kRunAllSet, "~TConfig", "Close", "~TLog", "~TBbs"}},
        // The replacement shows when the transport goes: first of all.
        TeardownCase{"ComReplaced",
                     "replace-com",
                     {kRunAllSet, "Run replaces Com", "~RecordedCom", "~TConfig", "Close", "~TLog", "~TBbs"}},
        TeardownCase{"CfgCleared", "clear-cfg", {kRunAllSet, "Run clears Cfg", "Close", "~TLog", "~TBbs"}},
        TeardownCase{"LogCleared", "clear-log", {kRunAllSet, "Run clears Log", "~TConfig", "~TBbs"}},
        TeardownCase{"AllChanged",
                     "replace-com,clear-cfg,clear-log",
                     {kRunAllSet, "Run replaces Com", "Run clears Cfg", "Run clears Log", "~RecordedCom", "~TBbs"}}),
    [](const testing::TestParamInfo<TeardownCase>& tested) { return std::string(tested.param.name); });

// --- Allocation failure --------------------------------------------------

struct FailureCase {
    const char* name;
    int failing;  // which nothrow allocation of the program answers null
    Lines record;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AllocationFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AllocationFailure, SkipsWhatNeedsTheObject) {
    const FailureCase& c = GetParam();
    const Outcome o = runQuietly({{"one", "/LINE", "2", "two"}, {"LOCALCON_FAIL_NEW=" + std::to_string(c.failing)}});
    for (const auto& line : o.record)
        if (line.rfind("not interposed:", 0) == 0)
            GTEST_SKIP() << "cannot make an allocation fail: the recording bbs's nothrow operator new is not the "
                            "one the program calls ("
                         << line << ")";
    EXPECT_EQ(o.record, c.record) << "record:\n" << joined(o.record);
}

const std::string kLoad = "Load \"one\" \"two\" Line=2";

INSTANTIATE_TEST_SUITE_P(
    Launcher, AllocationFailure,
    testing::Values(
        // The engine object: nothing else created, called or written.
        FailureCase{"Engine", 1, {"new #1 answers null"}},
        FailureCase{"Configuration",
                    2,
                    {"TBbs()", "new #2 answers null", "TLog()", "Open \"local.log\"", "Write \"+Connect Local\"",
                     "Run Speed=57600 Com=TStdio Cfg=null Log=set", "Close", "~TLog", "~TBbs"}},
        FailureCase{"Log",
                    3,
                    {"TBbs()", "TConfig()", kLoad, "new #3 answers null", "Run Speed=57600 Com=TStdio Cfg=set Log=null",
                     "~TConfig", "~TBbs"}},
        FailureCase{"Transport",
                    4,
                    {"TBbs()", "TConfig()", kLoad, "TLog()", "Open \"local.log\"", "Write \"+Connect Local\"",
                     "new #4 answers null", "Run Speed=57600 Com=null Cfg=set Log=set", "~TConfig", "Close", "~TLog",
                     "~TBbs"}},
        // Four allocations and no more: a fifth would fail and show.
        FailureCase{"NoFifth", 5, fullRecord(kLoad, kRunAllSet)}),
    [](const testing::TestParamInfo<FailureCase>& tested) { return std::string(tested.param.name); });

// --- The loader ----------------------------------------------------------

class MissingLibrary : public testing::TestWithParam<const char*> {};

#if defined(_WIN32)
// The loader's answer when a DLL the program imports is not found.
constexpr unsigned long kStatusDllNotFound = 0xC0000135;
#endif

// localcon and its libraries copied into one folder, found there (RUNPATH
// $ORIGIN on ELF, the program's own folder on Windows); without one of them
// the loader refuses to start it.
TEST_P(MissingLibrary, StopsTheLoader) {
    const std::string missing = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty()) << "no temporary directory";
    const fs::path program = stage(dir.path(), RECORDING_DIR, missing);

    const Outcome o = run({{}, {}, program, ""}, dir.path());
    ASSERT_TRUE(o.started);
    if (missing.empty()) {
        // All there: the copies run, so the cases below fail for the one
        // missing library alone.
        EXPECT_TRUE(o.exitedWith(0)) << o.how() << ", stderr:\n" << o.err;
        EXPECT_EQ(o.record, fullRecord("Load (null) (null) Line=0", kRunAllSet)) << joined(o.record);
        EXPECT_EQ(o.err, "");
    } else {
#if defined(_WIN32)
        // The process is created and ends in the loader with this status.
        // Which DLL was missed is not checked: Windows' loader names it only
        // in its error box (kept shut by the error mode), Wine's only in its
        // own debug output, which wine-run.sh turns off and which does not
        // reach the handle given as the child's stderr.
        EXPECT_TRUE(o.exitedWith(kStatusDllNotFound)) << o.how() << ", stderr:\n" << o.err;
#else
        EXPECT_TRUE(o.exitedWith(127)) << o.how();
        EXPECT_NE(o.err.find("error while loading shared libraries: " + missing), std::string::npos)
            << "stderr:\n"
            << o.err;
#endif
        EXPECT_EQ(o.record, Lines{}) << "something ran:\n" << joined(o.record);
    }
    EXPECT_EQ(o.out, "");
}

// None missing, then each library in turn, by its file name.
#if defined(_WIN32)
const char* const kLibraries[] = {"", "comm.dll", "bbs.dll", "tarn_api.dll", "mailstore.dll"};
#else
const char* const kLibraries[] = {"", "libcomm.so", "libbbs.so", "libtarn_api.so", "libmailstore.so"};
#endif

INSTANTIATE_TEST_SUITE_P(Launcher, MissingLibrary, testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<const char*>& tested) {
                             std::string name = *tested.param == '\0' ? "none" : tested.param;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace
