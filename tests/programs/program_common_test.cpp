// What every program shares: the number grammar of the command lines and
// the log writer (a real file, real pipes, and lines from many threads).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/common/log.h"
#include "programs/common/number.h"
#include "programs/common/system.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

// Each row checks two things: whether the text is taken, and what is left in the variable passed
// for the result.
TEST(NumberGrammar, TakesPlainDecimalsInRangeOnly) {
    struct Case {
        const char* text;
        bool taken;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"1024", true, 1024},
        {"007", true, 7},
        {"1025", false, 0},      // past the range
        {"", false, 0},
        {"-1", false, 0},        // no sign
        {"+5", false, 0},
        {" 5", false, 0},        // no spaces
        {"5 ", false, 0},
        {"0x10", false, 0},      // no base prefix
        {"12abc", false, 0},     // nothing after the digits
        {"18446744073709551615", false, 0},  // the largest 64-bit number, past 1024
        {"18446744073709551616", false, 0},  // wraps 64 bits: no number at all
        {"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // 12345 lies past the range's end of 1024, so no taken text could have put it there. After
        // a refusal it must still stand: "1025" gives false and leaves 12345, while "007" gives
        // true and 7.
        uint64_t value = 12345;
        EXPECT_EQ(common::parseNumber(c.text, 0, 1024, value), c.taken) << '"' << c.text << '"';
        EXPECT_EQ(value, c.taken ? c.value : 12345u) << '"' << c.text << '"';
    }
    // The same text that the table refuses for being past 1024 is taken when the range reaches the
    // type's own maximum, so the overflow check may only refuse from 18446744073709551616 on.
    uint64_t most = 0;
    EXPECT_TRUE(common::parseNumber("18446744073709551615", 0, UINT64_MAX, most));
    EXPECT_EQ(most, UINT64_MAX);
    uint64_t low = 0;
    // The lower bound counts as well: 0 is well formed, but below 1.
    EXPECT_FALSE(common::parseNumber("0", 1, 10, low));
}

TEST(NumberGrammar, TheMessageNamesTheOptionTheRangeAndTheText) {
    uint64_t value = 0;
    std::string message;
    EXPECT_FALSE(common::readNumber("--lines", "1025", 1, 1024, value, message));
    EXPECT_EQ(message, "--lines takes a number from 1 to 1024, not \"1025\"");
    // A null text has nothing to quote, so it must be refused with a wording of its own.
    EXPECT_FALSE(common::readNumber("--idle", nullptr, 0, 86400, value, message));
    EXPECT_EQ(message, "--idle wants a number from 0 to 86400");
    EXPECT_TRUE(common::readNumber("--idle", "60", 0, 86400, value, message));
    EXPECT_EQ(value, 60u);
}

// Reads in binary, so that line ends come as they were written. A file that cannot be opened gives
// an empty string, which the callers then meet as a wrong count of lines.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Drops the \n of each line. Text after the last \n counts as a line too, and empty text gives
// none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// "2026-12-21 04:48:10 " and the text.
bool stamped(const std::string& line, const std::string& text) {
    int y, mo, d, h, mi, s;
    char space = 0;
    // Seven conversions are six numbers and the character right after the seconds. The stamp takes
    // 19 characters and its space the 20th, so the text starts at index 20; the size check refuses
    // anything added behind it.
    return std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &space) == 7 &&
           space == ' ' && line.size() == 20 + text.size() && line.compare(20, std::string::npos, text) == 0;
}

TEST(ProgramLog, AppendsStampedLinesAndReopensUnderTheSameName) {
    const std::string path = ::testing::TempDir() + "program_log_" + std::to_string(std::rand());
    const std::string moved = path + ".1";
    // rand is not seeded here, so a run may meet names that an earlier one left behind, and old
    // lines would spoil the counts below.
    std::remove(path.c_str());
    std::remove(moved.c_str());
    {
        // toFile has to append after this line, not truncate it. The block closes the stream, and
        // so flushes it, before the log opens the file.
        std::ofstream before(path, std::ios::binary);
        before << "kept\n";
    }
    common::Log log;
    std::string reason;
    ASSERT_TRUE(log.toFile(path, reason)) << reason;
    log.write("line %d: call from %s", 1, "127.0.0.1");
    // As logrotate does: the file renamed, then the program told.
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    // The log still holds the renamed file open, so this line follows it to the new name. Only
    // reopen goes back to the path, which by then names nothing and is created anew.
    log.line("still the old file");
    ASSERT_TRUE(log.reopen(reason)) << reason;
    log.line("in the new file");
    const std::vector<std::string> old = linesOf(slurp(moved));
    ASSERT_EQ(old.size(), 3u) << slurp(moved);
    EXPECT_EQ(old[0], "kept");
    EXPECT_TRUE(stamped(old[1], "line 1: call from 127.0.0.1")) << old[1];
    EXPECT_TRUE(stamped(old[2], "still the old file")) << old[2];
    const std::vector<std::string> fresh = linesOf(slurp(path));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(stamped(fresh[0], "in the new file")) << fresh[0];

    // The path names a plain file, so nothing can be opened beneath it. The failure must leave the
    // log on the file it had: the next line becomes the second one there.
    EXPECT_FALSE(log.toFile(path + "/no/such/folder", reason));
    EXPECT_FALSE(reason.empty());
    log.line("after a failed open, still here");
    EXPECT_EQ(linesOf(slurp(path)).size(), 2u);
    std::remove(path.c_str());
    std::remove(moved.c_str());
}

// A file opened for each line: a rename between two lines moves nothing.
TEST(ProgramLog, EachLineOpensTheFileAfresh) {
    const std::string path = ::testing::TempDir() + "program_log_each_" + std::to_string(std::rand());
    std::remove(path.c_str());
    common::Log log;
    log.toFileEachLine(path);
    log.line("first");
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    // Nothing bears the name any more, so this line must create the file again without a reopen. A
    // log that kept its file open would put both lines in the renamed one.
    log.line("second");
    EXPECT_EQ(linesOf(slurp(path + ".1")).size(), 1u);
    const std::vector<std::string> now = linesOf(slurp(path));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(stamped(now[0], "second"));
    std::remove(path.c_str());
    std::remove((path + ".1").c_str());
}

// Eight threads, 500 lines each: every line whole, none lost or mixed.
TEST(ProgramLog, LinesFromManyThreadsStayWhole) {
    const std::string path = ::testing::TempDir() + "program_log_threads_" + std::to_string(std::rand());
    std::remove(path.c_str());
    common::Log log;
    std::string reason;
    ASSERT_TRUE(log.toFile(path, reason));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            // The threads share one log and take no lock here, so keeping lines whole is up to the
            // log. %03d gives each number three digits, which the rebuilding of the text below
            // relies on.
            for (int i = 0; i < 500; ++i) log.write("thread %d line %03d %s", t, i, std::string(60, 'x').c_str());
        });
    // Every writer must be done before the file is read and before the log, which they hold by
    // reference, goes out of scope.
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> lines = linesOf(slurp(path));
    ASSERT_EQ(lines.size(), 4000u);
    // The number expected next from each thread. Lines of different threads may interleave in any
    // order, but those of one thread must come as 0, 1, 2 and so on, which also shows up a lost or
    // doubled line.
    std::vector<int> seen(8, 0);
    for (const std::string& l : lines) {
        int t = -1, i = -1;
        // Skips the 20 characters of the stamp. These two checks stop the test on failure because
        // t is an index into seen right after.
        ASSERT_EQ(std::sscanf(l.c_str() + 20, "thread %d line %d", &t, &i), 2) << l;
        ASSERT_TRUE(t >= 0 && t < 8);
        EXPECT_EQ(i, seen[static_cast<size_t>(t)]++) << l;
        // The digits are copied as they stand, from 6 characters past the start of " line ", since
        // to_string would make 7 of "007".
        EXPECT_TRUE(stamped(l, "thread " + std::to_string(t) + " line " + l.substr(l.find(" line ") + 6, 3) + " " +
                                   std::string(60, 'x')))
            << l;
    }
    std::remove(path.c_str());
}

#if !defined(_WIN32)
// A log on a pipe whose reader went away: the writes fail (not the
// program: SIGPIPE is ignored), are counted, and the count comes first
// when a reader is there again.
TEST(ProgramLog, LinesThatCannotBeWrittenAreCountedAndReportedOnce) {
    common::ignoreBrokenPipe();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A log that was given no file is expected to write to descriptor 1, so the test puts a pipe
    // there and keeps the real output in saved.
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(ends[1], 1), 1);
    close(ends[1]);
    close(ends[0]);  // no reader
    common::Log log;
    log.line("lost one");
    log.line("lost two");
    EXPECT_EQ(log.lost(), 2u);
    int again[2];
    ASSERT_EQ(pipe(again), 0);
    // Replaces the readerless pipe in one step; the log goes on writing to descriptor 1 and is
    // told nothing.
    ASSERT_EQ(dup2(again[1], 1), 1);
    close(again[1]);
    log.line("written");
    log.line("written too");
    // Also closes the last writing end of the second pipe, so the read below meets an end of file,
    // rather than waiting for good, if nothing was written.
    ASSERT_EQ(dup2(saved, 1), 1);
    close(saved);
    // Reporting the losses sets the count back to 0, so two calls make three lines: the report
    // leads "written" and does not come again before "written too".
    EXPECT_EQ(log.lost(), 0u);
    char buffer[512] = {};
    // One read is enough, as the short lines already lie in the pipe. The byte held back keeps the
    // zeroed buffer terminated.
    const ssize_t n = read(again[0], buffer, sizeof buffer - 1);
    close(again[0]);
    ASSERT_GT(n, 0);
    const std::vector<std::string> lines = linesOf(buffer);
    ASSERT_EQ(lines.size(), 3u) << buffer;
    EXPECT_TRUE(stamped(lines[0], "2 log lines could not be written before this one")) << lines[0];
    EXPECT_TRUE(stamped(lines[1], "written"));
    EXPECT_TRUE(stamped(lines[2], "written too"));
}
#endif

}  // namespace
