// localcon as a whole: the built program runs as a child process against
// recording stand-ins of the host's libraries (put in front by
// LD_LIBRARY_PATH), which write one line per call into a record file. The
// child gets its own session, so the console transport finds no terminal and
// never waits for a key.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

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

// A directory of its own for each run: the record, the output, the copies.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::path(testing::TempDir()) / "localcon.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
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
    bool started = false;  // posix_spawn succeeded
    int status = -1;       // as from waitpid
    Lines record;
    std::string out, err;

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=VALUE, the scenario knobs
    fs::path program = LOCALCON_PROGRAM;
    std::string libraryPath = RECORDING_DIR;  // empty: no LD_LIBRARY_PATH
};

bool isOurs(const char* entry) {
    for (const char* name : {"LD_LIBRARY_PATH=", "LD_PRELOAD=", "LOCALCON_"})
        if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    return false;
}

// Runs the program in `dir` with stdin from /dev/null and stdout and stderr
// into files, in a new session, and waits for it.
Outcome run(const Launch& launch, const fs::path& dir) {
    const fs::path record = dir / "record";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!isOurs(*e)) env.emplace_back(*e);
    if (!launch.libraryPath.empty()) env.push_back("LD_LIBRARY_PATH=" + launch.libraryPath);
    env.push_back("LOCALCON_RECORD=" + record.string());
    env.insert(env.end(), launch.env.begin(), launch.env.end());

    std::vector<std::string> args{launch.program.string()};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    auto pointers = [](std::vector<std::string>& v) {
        std::vector<char*> p;
        for (auto& s : v) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    Outcome outcome;
    pid_t pid = -1;
    outcome.started = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (!outcome.started) return outcome;
    while (waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
    }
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
    EXPECT_TRUE(o.exitedWith(0)) << "wait status " << o.status << ", stderr:\n" << o.err;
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
        // Positional arguments: the first two, the rest ignored.
        ArgumentCase{"None", {}, "Load (null) (null) Line=0"},
        ArgumentCase{"One", {"one"}, "Load \"one\" (null) Line=0"},
        ArgumentCase{"ThirdIgnored", {"one", "two", "three"}, "Load \"one\" \"two\" Line=0"},
        ArgumentCase{"SwitchBetween", {"one", "/LINE", "2", "two"}, "Load \"one\" \"two\" Line=2"},
        ArgumentCase{"OtherSlashWords", {"/X", "/"}, "Load \"/X\" \"/\" Line=0"},
        // The switch: a whole argument, A to Z folded.
        ArgumentCase{"Lower", {"/line", "3"}, "Load (null) (null) Line=3"},
        ArgumentCase{"Capitalised", {"/Line", "3"}, "Load (null) (null) Line=3"},
        ArgumentCase{"Mixed", {"/lInE", "3"}, "Load (null) (null) Line=3"},
        ArgumentCase{"WithEquals", {"/LINE=3"}, "Load \"/LINE=3\" (null) Line=0"},
        ArgumentCase{"Longer", {"/LINES", "3"}, "Load \"/LINES\" \"3\" Line=0"},
        ArgumentCase{"Shorter", {"/LIN", "3"}, "Load \"/LIN\" \"3\" Line=0"},
        ArgumentCase{"NoSlash", {"LINE", "3"}, "Load \"LINE\" \"3\" Line=0"},
        ArgumentCase{"SwitchAsValue", {"/LINE", "/LINE", "5"}, "Load \"5\" (null) Line=0"},
        ArgumentCase{"LaterWins", {"/LINE", "1", "/LINE", "2"}, "Load (null) (null) Line=2"},
        ArgumentCase{"LastWithoutValue", {"one", "/LINE"}, "Load \"one\" (null) Line=0"},
        ArgumentCase{"ValueThenBareSwitch", {"/LINE", "9", "/LINE"}, "Load (null) (null) Line=0"},
        // The number: decimal, modulo 2^32, low 16 bits stored.
        ArgumentCase{"TrailingText", {"/LINE", "7x"}, "Load (null) (null) Line=7"},
        ArgumentCase{"NoDigits", {"/LINE", "abc"}, "Load (null) (null) Line=0"},
        ArgumentCase{"Empty", {"/LINE", ""}, "Load (null) (null) Line=0"},
        ArgumentCase{"MinusOne", {"/LINE", "-1"}, "Load (null) (null) Line=65535"},
        ArgumentCase{"Low16Bits", {"/LINE", "65537"}, "Load (null) (null) Line=1"},
        ArgumentCase{"Modulo2To32", {"/LINE", "4294967299"}, "Load (null) (null) Line=3"},
        ArgumentCase{"SpacesAndPlus", {"/LINE", "  +12"}, "Load (null) (null) Line=12"},
        ArgumentCase{"AllSpaceKinds", {"/LINE", " \t\n\v\f\r-3"}, "Load (null) (null) Line=65533"},
        ArgumentCase{"TwoSigns", {"/LINE", "+-5"}, "Load (null) (null) Line=0"},
        ArgumentCase{"SpaceAfterSign", {"/LINE", "- 5"}, "Load (null) (null) Line=0"},
        ArgumentCase{"StopsAtSpace", {"/LINE", "1 2"}, "Load (null) (null) Line=1"},
        ArgumentCase{"LeadingZeros", {"/LINE", "0010"}, "Load (null) (null) Line=10"},
        ArgumentCase{"NotHex", {"/LINE", "0x10"}, "Load (null) (null) Line=0"}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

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
    [](const testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });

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
            GTEST_SKIP() << "cannot make an allocation fail: the recording libbbs's nothrow operator new is not the "
                            "one the program calls ("
                         << line << "); an earlier object in load order defines it";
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
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- The loader ----------------------------------------------------------

class MissingLibrary : public testing::TestWithParam<const char*> {};

// localcon and its libraries copied into one folder, found there through
// RUNPATH $ORIGIN; without one of them the loader refuses to start it.
TEST_P(MissingLibrary, StopsTheLoader) {
    const std::string missing = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty()) << "no temporary directory";
    const fs::path recording = RECORDING_DIR;
    const fs::path libraries[] = {COMM_LIBRARY, recording / "libbbs.so", recording / "libtarn_api.so",
                                  recording / "libmailstore.so"};
    fs::copy_file(LOCALCON_PROGRAM, dir.path() / "localcon");
    fs::permissions(dir.path() / "localcon", fs::perms::owner_all);
    for (const fs::path& lib : libraries)
        if (lib.filename() != missing) fs::copy_file(lib, dir.path() / lib.filename());

    const Outcome o = run({{}, {}, dir.path() / "localcon", ""}, dir.path());
    ASSERT_TRUE(o.started);
    if (missing.empty()) {
        // All there: the copies run, so the cases below fail for the one
        // missing library alone.
        EXPECT_TRUE(o.exitedWith(0)) << "wait status " << o.status << ", stderr:\n" << o.err;
        EXPECT_EQ(o.record, fullRecord("Load (null) (null) Line=0", kRunAllSet)) << joined(o.record);
        EXPECT_EQ(o.err, "");
    } else {
        EXPECT_TRUE(o.exitedWith(127)) << "wait status " << o.status;
        EXPECT_NE(o.err.find("error while loading shared libraries: " + missing), std::string::npos)
            << "stderr:\n"
            << o.err;
        EXPECT_EQ(o.record, Lines{}) << "something ran:\n" << joined(o.record);
    }
    EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(Launcher, MissingLibrary,
                         testing::Values("", "libcomm.so", "libbbs.so", "libtarn_api.so", "libmailstore.so"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = *info.param == '\0' ? "none" : info.param;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace
