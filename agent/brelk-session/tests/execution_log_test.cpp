/*
 * Checks the session's execution log through the files it leaves in a temporary folder. The event
 * helpers turn their arguments into one message with a level, and the log drops it or writes it
 * with timestamp and tag, moving a full file aside first. Most tests read a file while its log is
 * still open, so a line has to be on disk when the call that wrote it returns. Rotation tests
 * prepare a file of known size before opening the log, because the log continues from the size it
 * finds.
 */
#include "brelk/session/execution_log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "brelk/platform/clock.hpp"
#include "session_support.hpp"

namespace brelk::session::execution_log {
namespace {

using namespace std::chrono_literals;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Splits at line feeds without adding an empty piece after a final one: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        // Needed for text without a final line feed. The substr above has already taken the rest,
        // and npos + 1 would wrap to 0 and start the loop over.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The message part of each line ("<timestamp> [TAG] message").
std::vector<std::string> messages(const std::filesystem::path& file) {
    std::vector<std::string> out;
    // Adding 1 skips the blank and keeps the bracket. A line without " [" gives npos, which wraps
    // to 0, so the whole line is returned; that is how the continuation line "request" comes
    // through.
    for (const auto& line : lines_of(slurp(file))) out.push_back(line.substr(line.find(" [") + 1));
    return out;
}

// Eleven calls make ten records, since a provider error without raw text writes nothing. The raw
// text with a line feed spans two physical lines, so a log at debug level ends up with eleven
// lines. Tests that compare or filter the output depend on this order and these levels.
void write_every_kind(const LogPtr& log) {
    round_ended(log, providers::StopReason::Failure, 3, 2500ms);
    round_ended(log, providers::StopReason::Answer, 1, 1ms);
    round_ended(log, providers::StopReason::TurnLimit, 9, 0ms);
    tool_batch_planned(log, 2, "a", 2, 3, 4, "parallel", {"a", "b"});
    tool_skipped(log, 2, "c", "previous_backgrounded");
    call_started(log, "shell", 2, "a");
    model_completed(log, 1, "m", 1234567ns, 100, 40, 7, 0.0125);
    call_finished(log, kWarning, "shell", "nonzero_exit", 2, "a", 1500ms, 2, std::nullopt);
    call_finished(log, kError, "model", "failed", 1, "m", 10ms, std::nullopt, "SessionError");
    provider_error(log, 1, "m", std::string("bad\nrequest"));
    provider_error(log, 1, "m", std::nullopt);
}

TEST(ExecutionLog, LineFormatAndMessages) {
    TempDir dir;
    auto log = ExecutionLog::open(dir.path() / "s", kDebug);
    write_every_kind(log);
    const auto text = slurp(dir.path() / "s" / "execution.log");
    // Each timestamp has six fraction digits and a numeric offset, never a Z, which gives it a
    // fixed width of 32 characters. The size sums in the rotation tests need that width.
    const std::regex line_form(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d \[(DBG|INF|WRN|ERR)\] .*)");
    const auto lines = lines_of(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.front(), line_form)) << lines.front();
    // The level of a finished round follows its stop reason: Failure is an error, TurnLimit a
    // warning, Answer plain information. Missing values are written as null, 1234567ns becomes
    // 1.234567 milliseconds, and 40 cached tokens make cacheHit true.
    const std::vector<std::string> expected = {
        "[ERR] RoundEnded reason=Failure turns=3 elapsedMs=2500",
        "[INF] RoundEnded reason=Answer turns=1 elapsedMs=1",
        "[WRN] RoundEnded reason=TurnLimit turns=9 elapsedMs=0",
        "[DBG] ToolBatchPlanned turn=2 batch=a width=2 total=3 capacity=4 boundary=parallel "
        "calls=[\"a\",\"b\"]",
        "[DBG] ToolSkipped turn=2 call=c reason=previous_backgrounded",
        "[INF] shell started turn=2 call=a",
        "[INF] model completed turn=1 call=m elapsedMs=1.234567 inputTokens=100 "
        "cachedInputTokens=40 "
        "outputTokens=7 cacheHit=true costUsd=0.0125",
        "[WRN] shell nonzero_exit turn=2 call=a elapsedMs=1500 exitCode=2 errorType=null",
        "[ERR] model failed turn=1 call=m elapsedMs=10 exitCode=null errorType=SessionError",
        "[ERR] ProviderError turn=1 call=m raw=bad",
        "request",
    };
    auto got = messages(dir.path() / "s" / "execution.log");
    got.back() = lines.back();  // the raw text's second physical line has no prefix
    EXPECT_EQ(got, expected);
}

TEST(ExecutionLog, MinimumLevelFiltersLines) {
    TempDir dir;
    auto errors = ExecutionLog::open(dir.path() / "e", kError);
    write_every_kind(errors);
    for (const auto& m : messages(dir.path() / "e" / "execution.log")) {
        // The second half of the provider error carries no tag of its own, so it is left out of
        // the level check.
        if (m != "request") {
            EXPECT_TRUE(m.starts_with("[ERR] ")) << m;
        }
    }
    auto fatal = ExecutionLog::open(dir.path() / "f", kFatal);
    write_every_kind(fatal);
    // Opening creates the file even if the level lets no line through, so an empty log is a normal
    // result.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "f" / "execution.log"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "f" / "execution.log"), 0u);
    auto info = ExecutionLog::open(dir.path() / "i", kInformation);
    // This is a debug line and must be missing from the result below. The line after it shows that
    // 0 cached tokens mean cacheHit=false while an absent count prints as null.
    tool_batch_planned(info, 1, "a", 1, 1, 1, "x", {"a"});
    model_completed(info, 1, "m", 0ns, std::nullopt, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(messages(dir.path() / "i" / "execution.log"),
              (std::vector<std::string>{
                  "[INF] model completed turn=1 call=m elapsedMs=0 inputTokens=null "
                  "cachedInputTokens=0 outputTokens=null cacheHit=false costUsd=null"}));
}

// One "[INF] shell started ..." line is this long: timestamp, tag and message.
std::size_t line_length(const std::string& message) {
    // The final 1 is the line feed. For "shell started turn=1 call=x" the sum is 32 + 7 + 27 + 1 =
    // 67 bytes.
    return platform::rfc3339_now().size() + std::string(" [INF] ").size() + message.size() + 1;
}

TEST(ExecutionLog, RotatesBeforeALineWouldPassTheLimit) {
    TempDir dir;
    const auto file = dir.path() / "execution.log";
    const std::string message = "shell started turn=1 call=x";
    const std::size_t length = line_length(message);

    // A line that ends exactly at the limit is written without rotation.
    spit(file, std::string(kMaxBytes - length, 'a'));
    {
        // The log is opened after the file is filled so that it counts those bytes, and the block
        // closes it before the file is replaced for the second half.
        auto log = ExecutionLog::open(dir.path(), kDebug);
        call_started(log, "shell", 1, "x");
        EXPECT_EQ(std::filesystem::file_size(file), kMaxBytes);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "execution_001.log"));
        // The next line moves the full file aside first.
        call_started(log, "shell", 1, "x");
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "execution_001.log"), kMaxBytes);
        EXPECT_EQ(std::filesystem::file_size(file), length);
    }
    // From 1,048,500 bytes, one more line goes over: rotate, then write.
    spit(file, std::string(1048500, 'b'));
    {
        auto log = ExecutionLog::open(dir.path(), kDebug);
        // With 80 letters the line takes 146 bytes, which would bring the file from 1,048,500 to
        // 1,048,646.
        const std::string id(80, 'i');
        call_started(log, "shell", 1, id);
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "execution_001.log"), 1048500u);
        // The full file from the first half was execution_001.log and has moved up one number to
        // make room.
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "execution_002.log"), kMaxBytes);
        EXPECT_EQ(std::filesystem::file_size(file), line_length("shell started turn=1 call=" + id));
    }
}

TEST(ExecutionLog, ThreeRotationsKeepTheTwoNewestOldFiles) {
    TempDir dir;
    auto log = ExecutionLog::open(dir.path(), kDebug);
    // With the digit, the 39 bytes of timestamp and tag and the line feed, each line is 59 bytes
    // short of the limit. One fits in a file and two do not, so each write after the first
    // rotates.
    const std::string big(kMaxBytes - 100, 'x');
    for (const char tag : {'1', '2', '3', '4'}) log->write(kInformation, std::string(1, tag) + big);
    auto first_char_of_message = [&](const std::string& name) {
        const auto text = slurp(dir.path() / name);
        return text.substr(text.find("] ") + 2, 1);
    };
    EXPECT_EQ(first_char_of_message("execution_002.log"), "2");
    EXPECT_EQ(first_char_of_message("execution_001.log"), "3");
    EXPECT_EQ(first_char_of_message("execution.log"), "4");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    // The file that began with 1 was dropped by the third rotation, which leaves the current file
    // and two old ones.
    EXPECT_EQ(files, 3u);
}

TEST(ExecutionLog, LongLineAndLargeResumedFile) {
    TempDir dir;
    const auto file = dir.path() / "execution.log";
    spit(file, std::string(2 * kMaxBytes, 'r'));
    auto log = ExecutionLog::open(dir.path(), kDebug);
    // Opening an oversized file neither cuts nor rotates it; the size is only taken over, and the
    // first write acts on it.
    EXPECT_EQ(log->written(), 2 * kMaxBytes);
    call_started(log, "model", 1, "m");  // rotates before its first line
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "execution_001.log"), 2 * kMaxBytes);
    const std::string huge(kMaxBytes + 10, 'h');
    log->write(kWarning, huge);  // longer than the limit: written whole into a fresh file
    const auto text = slurp(file);
    EXPECT_NE(text.find(huge + "\n"), std::string::npos);
    EXPECT_EQ(text.find("model started"), std::string::npos);
    // The huge line caused a second rotation, so the short line written before it now sits in the
    // newest old file.
    EXPECT_NE(slurp(dir.path() / "execution_001.log").find("model started"), std::string::npos);
}

TEST(ExecutionLog, FolderThatCannotBeUsedDropsLines) {
    TempDir dir;
    spit(dir.path() / "blocker", "not a folder");
    // A regular file stands where a parent folder is needed, so the folder cannot be made. Open
    // still returns a log object, and writing to it does nothing and leaves the count at 0.
    auto log = ExecutionLog::open(dir.path() / "blocker" / "session", kDebug);
    EXPECT_FALSE(log->has_file());
    call_started(log, "shell", 1, "x");
    EXPECT_EQ(log->written(), 0u);
    call_started(nullptr, "shell", 1, "x");  // a session without a log
}

TEST(ExecutionLog, ElapsedMilliseconds) {
    EXPECT_EQ(elapsed_ms(0ns), "0");
    EXPECT_EQ(elapsed_ms(1500ms), "1500");
    EXPECT_EQ(elapsed_ms(1234567ns), "1.234567");
    EXPECT_EQ(elapsed_ms(2s + 250ms), "2250");
    // The expected text is one double step above 2000.5, so it depends on the order of the
    // floating-point arithmetic. A sum done in whole nanoseconds would print 2000.5 and fail here.
    EXPECT_EQ(elapsed_ms(2s + 500us), "2000.5000000000002");  // the double sum, read back exactly
}

}  // namespace
}  // namespace brelk::session::execution_log
