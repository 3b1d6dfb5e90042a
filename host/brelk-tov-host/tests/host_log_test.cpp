/*
 * Checks the host's log in two layers. The free functions that stamp, classify, summarize and
 * parse are tested alone with tables of input and expected text; the log object is tested through
 * the files it leaves in a temporary folder and through its in-memory ring of diagnostics. One
 * failure can reach several outputs: a log line, a ring entry, the observer and, for a failed
 * start, a crash marker that a later start reads back into the ring. A fixed clock makes whole
 * lines comparable.
 */
#include "brelk/tov_host/base/host_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::chrono::system_clock::time_point fixed_time() {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(1797460442));  // 2026-12-16T22:34:02Z
}

// The folder is declared before the log because the log takes its paths from it; on teardown the
// log goes first, while the folder still exists.
struct LogFixture : ::testing::Test {
    TempDir tmp{"tov-log"};
    base::HostLog log{tmp / "host.log", tmp / "host-crash.json", base::host_log::kSizeLimit,
                      fixed_time};
};

TEST(HostLogFormat, TimestampFractionOnlyWhenNotZero) {
    using namespace std::chrono;
    const auto base = fixed_time();
    // The fraction takes the fewest of 3, 6 or 9 digits that lose nothing: 120 ms gives .120, not
    // .12 or .120000000.
    const std::pair<system_clock::duration, std::string> cases[] = {
        {nanoseconds(0), "2026-12-16T22:34:02+00:00"},
        {milliseconds(120), "2026-12-16T22:34:02.120+00:00"},
        {microseconds(123456), "2026-12-16T22:34:02.123456+00:00"},
        {nanoseconds(123456789), "2026-12-16T22:34:02.123456789+00:00"},
    };
    for (const auto& [offset, text] : cases) {
        EXPECT_EQ(base::host_log::timestamp(base + duration_cast<system_clock::duration>(offset)),
                  text);
    }
}

TEST(HostLogFormat, ClassifiesErrors) {
    // Matching ignores case and looks inside the message, so Cancelled counts as a timeout and
    // CORRUPT as invalid data. Text that matches nothing, the empty string included, falls back to
    // unexpected.
    const std::pair<const char*, const char*> cases[] = {
        {"plain failure", "unexpected"},
        {"SQLite said no", "sqlite"},
        {"Access is denied", "access_denied"},
        {"the call timed out", "timeout"},
        {"connection refused", "io"},
        {"request Cancelled", "timeout"},
        {"permission denied", "access_denied"},
        {"CORRUPT header", "invalid_data"},
        {"broken pipe", "io"},
        {"", "unexpected"},
    };
    for (const auto& [error, category] : cases)
        EXPECT_EQ(base::host_log::classify_error(error), category) << error;
}

TEST(HostLogFormat, SummarizesAgentErrorOutput) {
    // Blank lines are skipped and each other line is reduced on its own. A known phrase is kept
    // and the rest of its line dropped, so the abc after Cannot lock session does not get through;
    // a line without a known phrase becomes a placeholder. Only the last six lines count: of the
    // eight in the final case, 1 and 2 are dropped, and 3 to 7 give five placeholders before
    // Session cancelled.
    const std::pair<std::string, std::string> cases[] = {
        {"\n \r\n\t\n", "<empty>"},
        {"Session cancelled.\r\nCannot lock session abc\n",
         "Session cancelled. | Cannot lock session [details omitted]"},
        {"Select a model with --model\nUnrecognized command or argument 'x'",
         "Select a model [details omitted] | Unrecognized command or argument [details omitted]"},
        {"a OutOfMemoryException b\nStackOverflowException\nsecret text",
         "OutOfMemoryException [details omitted] | StackOverflowException [details omitted] | "
         "[unstructured stderr omitted]"},
        {"1\n2\n3\n4\n5\n6\n7\nSession cancelled.",
         "[unstructured stderr omitted] | [unstructured stderr omitted] | [unstructured stderr "
         "omitted] | "
         "[unstructured stderr omitted] | [unstructured stderr omitted] | Session cancelled."},
    };
    for (const auto& [input, summary] : cases)
        EXPECT_EQ(base::host_log::summarize_stderr(input), summary);
}

TEST(HostLogMarker, ReadsTheAcceptedForms) {
    const base::CrashMarker full{"HostStartup", "io", "startup", "HostError"};
    // Names may be in camel or Pascal case, unknown members are ignored, and an array is read by
    // position. Only the operation may be missing or null. A member given under both spellings, a
    // value that is not a string or text after the closing brace voids the whole marker.
    const std::pair<std::string, std::optional<base::CrashMarker>> cases[] = {
        {R"({"source":"HostStartup","category":"io","operation":"startup","exceptionType":"HostError"})",
         full},
        {R"({"Source":"HostStartup","Category":"io","Operation":"startup","ExceptionType":"HostError","x":1})",
         full},
        {R"(["HostStartup","io","startup","HostError"])", full},
        {R"({"source":"S","category":"c","exceptionType":"T"})",
         base::CrashMarker{"S", "c", std::nullopt, "T"}},
        {R"({"source":"S","category":"c","operation":null,"exceptionType":"T"})",
         base::CrashMarker{"S", "c", std::nullopt, "T"}},
        {R"({"source":"S","category":"c"})", std::nullopt},
        {R"({"source":"S","Source":"S","category":"c","exceptionType":"T"})", std::nullopt},
        {R"({"source":"S","category":"c","exceptionType":"T"} x)", std::nullopt},
        {R"({"source":1,"category":"c","exceptionType":"T"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, marker] : cases)
        EXPECT_EQ(base::host_log::parse_marker(text), marker) << text;
    EXPECT_EQ(
        base::host_log::serialize_marker(full),
        R"({"source":"HostStartup","category":"io","operation":"startup","exceptionType":"HostError"})");
}

TEST_F(LogFixture, WritesLinesWithTheTimestamp) {
    log.write_line("hello");
    EXPECT_EQ(read_text(tmp / "host.log"), "2026-12-16T22:34:02+00:00 hello\n");
    EXPECT_EQ(test_support::mode_of(tmp / "host.log"), 0600u);
}

TEST_F(LogFixture, RotatesWhenTheLineWouldPassTheLimit) {
    write_text(tmp / "host.log", std::string(base::host_log::kSizeLimit, 'a'));
    write_text(tmp / "host.log.1", "old");
    // The log has no byte left for this line, so it is first moved over the older generation,
    // whose text is lost, and the line opens a new file.
    log.write_line("x");  // 26 + 1 + 1 bytes
    EXPECT_EQ(fs::file_size(tmp / "host.log.1"), base::host_log::kSizeLimit);
    EXPECT_EQ(read_text(tmp / "host.log"), "2026-12-16T22:34:02+00:00 x\n");
}

// A link planted at the log's name, or at its older generation, is never written
// through: the link goes and the log is a file of its own again.
TEST_F(LogFixture, NeverWritesOrRotatesThroughALink) {
    write_text(tmp / "elsewhere", "mine");
    fs::create_symlink(tmp / "elsewhere", tmp / "host.log");
    log.write_line("x");
    EXPECT_EQ(read_text(tmp / "elsewhere"), "mine");
    EXPECT_FALSE(fs::is_symlink(tmp / "host.log"));
    EXPECT_EQ(read_text(tmp / "host.log"), "2026-12-16T22:34:02+00:00 x\n");

    write_text(tmp / "host.log", std::string(base::host_log::kSizeLimit, 'a'));
    fs::create_symlink(tmp / "elsewhere", tmp / "host.log.1");
    // Rotation has to replace the link at the older name itself; copying the full log through it
    // would overwrite the target.
    log.write_line("y");
    EXPECT_EQ(read_text(tmp / "elsewhere"), "mine");
    EXPECT_FALSE(fs::is_symlink(tmp / "host.log.1"));
    EXPECT_EQ(fs::file_size(tmp / "host.log.1"), base::host_log::kSizeLimit);
    EXPECT_EQ(read_text(tmp / "host.log"), "2026-12-16T22:34:02+00:00 y\n");

    // A link to a large file is not taken for a full log either.
    write_text(tmp / "large", std::string(base::host_log::kSizeLimit, 'b'));
    fs::remove(tmp / "host.log");
    fs::create_symlink(tmp / "large", tmp / "host.log");
    log.write_line("z");
    EXPECT_EQ(fs::file_size(tmp / "large"), base::host_log::kSizeLimit);
    EXPECT_EQ(read_text(tmp / "host.log"), "2026-12-16T22:34:02+00:00 z\n");
}

TEST_F(LogFixture, ALongLineIsCutToTheLimit) {
    log.write_line(std::string(2 * base::host_log::kSizeLimit, 'b'));
    // Timestamp, text and newline together are held to the limit, so the file ends at exactly that
    // size. With no earlier log there is nothing to rotate.
    EXPECT_EQ(fs::file_size(tmp / "host.log"), base::host_log::kSizeLimit);
    EXPECT_FALSE(fs::exists(tmp / "host.log.1"));
}

TEST_F(LogFixture, ReportsFailuresWithKnownNamesOnly) {
    int observed = 0;
    log.set_observer(std::make_shared<const std::function<void()>>([&] { ++observed; }));
    // session-save is not a known action name, so line and diagnostic both say unknown. The error
    // text goes to the log in full, while the diagnostic keeps only its category: disk full
    // matches no phrase and becomes unexpected.
    log.report_failure("session-save", "disk full");
    log.report_failure("db-recover", "SQLite: file is not a database");
    EXPECT_EQ(read_text(tmp / "host.log"),
              "2026-12-16T22:34:02+00:00 command failed action=unknown error=disk full\n"
              "2026-12-16T22:34:02+00:00 command failed action=db-recover error=SQLite: file is "
              "not a database\n");
    const auto ring = log.diagnostics_snapshot();
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0],
              (base::HostDiagnostic{1, "HostFailure", "unexpected", "unknown", "HostError"}));
    EXPECT_EQ(ring[1], (base::HostDiagnostic{2, "HostStorageRecovery", "sqlite", "db-recover",
                                             "HostError"}));
    EXPECT_EQ(observed, 2);
}

TEST_F(LogFixture, TheRingKeepsTheLast64) {
    for (int i = 0; i < 70; ++i) log.error_record("HostFailure", "list", "x");
    const auto ring = log.diagnostics_snapshot();
    ASSERT_EQ(ring.size(), 64u);
    // Ids keep counting when entries drop out: 70 records in 64 places lose ids 1 to 6, leaving 7
    // to 70.
    EXPECT_EQ(ring.front().id, 7u);
    EXPECT_EQ(ring.back().id, 70u);
}

TEST_F(LogFixture, StartupFailureWritesLineMarkerAndDiagnostic) {
    // The marker and the diagnostic hold the category derived from this message, not its text,
    // which goes to the log line.
    log.record_startup_failure("The process cannot access the file");
    EXPECT_EQ(read_text(tmp / "host.log"),
              "2026-12-16T22:34:02+00:00 host failed The process cannot access the file\n");
    EXPECT_EQ(
        read_text(tmp / "host-crash.json"),
        R"({"source":"HostStartup","category":"access_denied","operation":"startup","exceptionType":"HostError"})");
    EXPECT_EQ(test_support::mode_of(tmp / "host-crash.json"), 0600u);
    EXPECT_EQ(log.diagnostics_snapshot().at(0).source, "HostStartup");
    log.log_stopped();  // never started: no stop line
    EXPECT_EQ(read_text(tmp / "host.log").find("host stopped"), std::string::npos);
}

TEST_F(LogFixture, StopLineOnceAfterStart) {
    log.log_started(42);
    log.log_stopped();
    // The first stop uses up the started state, so this call writes nothing.
    log.log_stopped();
    EXPECT_EQ(
        read_text(tmp / "host.log"),
        "2026-12-16T22:34:02+00:00 host started pid=42\n2026-12-16T22:34:02+00:00 host stopped\n");
}

TEST_F(LogFixture, RecoversAValidMarkerAsTheFirstDiagnostic) {
    write_text(tmp / "host-crash.json",
               R"({"source":"HostStartup","category":"io","exceptionType":"HostError"})");
    log.recover_crash_marker();
    // The marker is deleted once taken in, so a later start does not report the same crash again.
    EXPECT_FALSE(fs::exists(tmp / "host-crash.json"));
    ASSERT_EQ(log.diagnostics_snapshot().size(), 1u);
    EXPECT_EQ(log.diagnostics_snapshot()[0],
              (base::HostDiagnostic{1, "HostStartup", "io", std::nullopt, "HostError"}));
}

TEST_F(LogFixture, LeavesAnInvalidMarkerAlone) {
    // Without an exception type the marker does not parse, and recovery then neither deletes it
    // nor adds a diagnostic.
    write_text(tmp / "host-crash.json", R"({"source":"HostStartup","category":"io"})");
    log.recover_crash_marker();
    EXPECT_TRUE(fs::exists(tmp / "host-crash.json"));
    EXPECT_TRUE(log.diagnostics_snapshot().empty());
}

TEST_F(LogFixture, AgentLines) {
    // The values are session, log level, agent session, generation and resume flag. An id must be
    // 32 hex digits and is written in lower case, so the 31 letters in the next call become
    // unknown. Level names are matched with their case: Debug passes and debug does not. The
    // generation is written as given, even when negative.
    log.agent_bound(7, {"0123456789ABCDEF0123456789ABCDEF", "Debug", std::nullopt, 3, true});
    log.agent_bound(8, {std::string(31, 'a'), "debug", std::string(32, 'B'), -1, false});
    log.agent_started(9);
    log.agent_exited(9, -2, "\n");
    EXPECT_EQ(
        read_text(tmp / "host.log"),
        "2026-12-16T22:34:02+00:00 agent bound pid=7 session=0123456789abcdef0123456789abcdef "
        "agentSession=unknown generation=3 mode=resume logLevel=Debug\n"
        "2026-12-16T22:34:02+00:00 agent bound pid=8 session=unknown agentSession=" +
            std::string(32, 'b') +
            " generation=-1 mode=new logLevel=unknown\n"
            "2026-12-16T22:34:02+00:00 agent started pid=9\n"
            "2026-12-16T22:34:02+00:00 agent exited pid=9 exit=-2 stderr=<empty>\n");
}

}  // namespace
}  // namespace brelk::host
