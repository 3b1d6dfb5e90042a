/*
 * Checks the desktop log by what ends up on disk: how the minimum level is chosen, how a line
 * looks, how files roll over and whether several processes can append at once. The level tests
 * pass in a lookup function in place of the real environment. The other tests write through a
 * logger into a temporary directory and read the lines back.
 */
#include "brelk/desktop/desktop_log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

// The start of a line has to fit exactly, so one cut off at the front fails. The end accepts any
// text after the tag, which is why the tests check the message separately.
const std::regex kLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d \[(VRB|DBG|INF|WRN|ERR|FTL)\] .*$)");

// A newline at the end of the text adds no empty entry, so the number of entries equals the number
// of lines logged.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DesktopLog, MinimumLevelFromTheEnvironment) {
    // Names count in any case and digits by position, so "1" is Debug and "5" is Fatal. An unset,
    // empty, unknown or out-of-range value such as "7" or "-1" falls back to Information.
    const std::vector<std::pair<std::optional<std::string>, LogLevel>> cases = {
        {"debug", LogLevel::Debug},
        {"Debug", LogLevel::Debug},
        {"1", LogLevel::Debug},
        {"VERBOSE", LogLevel::Verbose},
        {"5", LogLevel::Fatal},
        {"warning", LogLevel::Warning},
        {"7", LogLevel::Information},
        {"", LogLevel::Information},
        {"loud", LogLevel::Information},
        {"-1", LogLevel::Information},
        {std::nullopt, LogLevel::Information},
    };
    for (const auto& [value, level] : cases) {
        // Ignores the name it is asked for and returns the case's value, so the result doesn't
        // depend on the machine's own settings.
        const auto env = [&](const char*) { return value; };
        EXPECT_EQ(DesktopLog::MinimumLevel(env), level) << value.value_or("(unset)");
    }
}

// The host is told each of the six levels by its own name, not only Debug or Information.
TEST(DesktopLog, EveryLevelHasTheNameTheHostReads) {
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"0", "Verbose"}, {"debug", "Debug"}, {"", "Information"},
        {"3", "Warning"}, {"error", "Error"}, {"FATAL", "Fatal"},
    };
    for (const auto& [value, name] : cases) {
        const auto env = [&](const char*) { return std::optional<std::string>(value); };
        EXPECT_EQ(DesktopLog::LevelName(DesktopLog::MinimumLevel(env)), name) << value;
    }
}

TEST(DesktopLog, LinesFollowTheTemplateAndTheLevel) {
    TempDir tmp;
    auto log = DesktopLog::Create(tmp.path(), LogLevel::Debug);
    // Below the Debug minimum, so six calls must leave five lines.
    log->trace("hidden");
    log->debug("debug line");
    log->info("info {}", "line");
    log->warn("warning");
    log->error("error");
    log->critical("fatal");
    const auto lines = lines_of(read_text(tmp / "desktop.log"));
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<std::string> tags = {"[DBG] debug line", "[INF] info line", "[WRN] warning",
                                           "[ERR] error", "[FTL] fatal"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], kLine)) << lines[i];
        // Nothing may follow the message, and the tags must appear in the order of the calls.
        EXPECT_TRUE(lines[i].ends_with(tags[i])) << lines[i];
    }
    // Only the owner may read or write the log.
    EXPECT_EQ(test_support::mode_of(tmp / "desktop.log"), 0600u);
}

TEST(DesktopLog, RollsAtTheLimitAndKeepsThreeFiles) {
    TempDir tmp;
    auto log = DesktopLog::Create(tmp.path(), LogLevel::Information);
    const std::string text(1000, 'x');
    // 4000 lines of more than 1000 characters come to over 4 million bytes, which has to be enough
    // to bring all three files into being.
    for (int i = 0; i < 4000; ++i) log->info("{} {}", i, text);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        names.push_back(entry.path().filename().string());
        // Holds for each file, so a roll must come before the line that would pass the limit.
        EXPECT_LE(fs::file_size(entry.path()), DesktopLog::kSizeLimit);
    }
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"desktop.1.log", "desktop.2.log", "desktop.log"}));
    const auto last = lines_of(read_text(tmp / "desktop.log"));
    ASSERT_FALSE(last.empty());
    // The newest line is in the file without a number.
    EXPECT_NE(last.back().find("3999 x"), std::string::npos);
}

TEST(DesktopLog, SeveralProcessesAppendWholeLines) {
    TempDir tmp;
    constexpr int kWriters = 4;
    constexpr int kLines = 1500;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Opened after the fork, so the writers share the files but no logger object.
            auto log = DesktopLog::Create(tmp.path(), LogLevel::Information);
            // Each writer has its own letter, from a to d, so text from two of them in one line
            // can be seen.
            const std::string text(300, static_cast<char>('a' + w));
            // The _exit that follows skips destructors, so a child doesn't clean up the directory
            // the others still use. The lines must have reached the file by then.
            for (int i = 0; i < kLines; ++i) log->info("{} {}", w, text);
            ::_exit(0);
        }
        children.push_back(child);
    }
    // All writers must be done before the files are read, or the count and the last lines could be
    // incomplete.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 × 1500 lines of about 340 bytes fill more than one file; every line is whole.
    std::size_t total = 0;
    for (const char* name : {"desktop.log", "desktop.1.log", "desktop.2.log"}) {
        for (const std::string& line : lines_of(read_text(tmp / name))) {
            ++total;
            ASSERT_TRUE(std::regex_match(line, kLine)) << line.substr(0, 80);
            // The last character tells which writer the line came from, and the 300 characters at
            // the end must all match it.
            const char fill = line.back();
            EXPECT_EQ(line.substr(line.size() - 300), std::string(300, fill));
        }
    }
    // Of the 6000 lines written, more than half must be found; the exact number isn't fixed.
    EXPECT_GT(total, 3000u);
}

}  // namespace
}  // namespace brelk::desktop
