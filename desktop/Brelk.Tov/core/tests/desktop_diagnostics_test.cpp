#include "brelk/desktop/desktop_diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/desktop_log.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

// Owns its strings, because TrackError receives views whose text need not outlive the call. The
// defaulted equality lets a test compare whole lists, so a surplus report fails it as well.
struct Report {
    AnalyticsErrorSource source;
    std::string category, operation, type;
    friend bool operator==(const Report&, const Report&) = default;
};

class RecordingAnalytics final : public IAnalyticsErrors {
  public:
    std::vector<Report> reports;
    void TrackError(AnalyticsErrorSource source, std::string_view category,
                    std::string_view operation, std::string_view type) override {
        reports.push_back(
            {source, std::string(category), std::string(operation), std::string(type)});
    }
    void Complete(std::chrono::milliseconds) override {}
};

class DiagnosticsTest : public ::testing::Test {
  protected:
    // Must stay the first member: the logger below is created in this directory, and members are
    // destroyed in reverse order, so the directory goes last.
    TempDir tmp;
    std::shared_ptr<spdlog::logger> log = DesktopLog::Create(tmp.path(), LogLevel::Information);
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    // Reads the file while the logger is still open, so the tests also depend on lines reaching
    // the disk without a close.
    std::string log_text() const { return read_text(tmp / "desktop.log"); }
};

TEST_F(DiagnosticsTest, AFailingUiOperationIsLoggedWithoutItsMessage) {
    DesktopDiagnostics diagnostics(tmp.path(), log, analytics);
    // Failures arrive in two ways, as a thrown exception here and as a returned Status next. Both
    // messages carry a made-up token that the log is searched for later.
    diagnostics.RunSafeAsync([]() -> Status { throw std::runtime_error("secret token sk-123"); },
                             "prepare-run");
    diagnostics.RunSafeAsync(
        []() -> Status { return fail(ErrorKind::Io, "Cannot write /x: denied sk-456"); },
        "save-window");
    // Cancellation also comes in both forms, as a Status here and as a system_error with
    // operation_canceled next. Neither may leave a trace.
    diagnostics.RunSafeAsync([]() -> Status { return fail(ErrorKind::Cancelled, "cancelled"); },
                             "cancelled-op");
    diagnostics.RunSafeAsync(
        []() -> Status {
            throw std::system_error(std::make_error_code(std::errc::operation_canceled));
        },
        "cancel");
    const std::string text = log_text();
    EXPECT_NE(
        text.find(
            "[ERR] TOV UI error in prepare-run (std::runtime_error, inner: none, hr: 0x00000000)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[ERR] TOV UI error in save-window (brelk::ErrorKind::Io, inner: none, hr: "
                        "0x00000000)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("sk-"), std::string::npos);
    // One search covers both cancelled operations, as "cancel" is part of each of their names.
    EXPECT_EQ(text.find("cancel"), std::string::npos);
    // The list must hold just these two, in order. Analytics gets the bare type name,
    // `runtime_error`, while the log line has it with its namespace.
    EXPECT_EQ(analytics->reports,
              (std::vector<Report>{
                  {AnalyticsErrorSource::DesktopUi, "unexpected", "prepare-run", "runtime_error"},
                  {AnalyticsErrorSource::DesktopUi, "io", "save-window", "Io"}}));
}

TEST_F(DiagnosticsTest, PostedTasksAndCommandsReportTheirFailureTypesAndCodes) {
    DesktopDiagnostics diagnostics(tmp.path(), log, analytics);
    // Guard returns a callable, which the trailing parentheses run at once. Throwing with a nested
    // exception gives the log both an outer and an inner type to name.
    diagnostics.Guard([] {
        try {
            throw std::system_error(EACCES, std::generic_category(), "open /secret");
        } catch (...) {
            std::throw_with_nested(std::logic_error("wrapped"));
        }
    })();
    DesktopDiagnostics::CreateReactiveHandler(diagnostics)(
        std::make_exception_ptr(std::invalid_argument("bad")));
    const std::string text = log_text();
    // The outer type is the wrapper that libstdc++ throws for a nested exception. The code stays 0
    // although the inner system_error carries EACCES, so only the outer exception supplies it.
    EXPECT_NE(text.find("TOV desktop unobserved task exception (unobserved-task) "
                        "(std::_Nested_exception<std::logic_"
                        "error>, inner: std::system_error, hr: 0x00000000)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("TOV desktop reactive error (reactive-command) (std::invalid_argument, "
                        "inner: none, hr: "
                        "0x00000000)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The same kind of error without a wrapper does show its code: EACCES is 13 on Linux, which is
    // 0x0D.
    diagnostics.OnUnobservedTaskException(
        std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "open")));
    EXPECT_NE(log_text().find("(std::system_error, inner: none, hr: 0x0000000D)"),
              std::string::npos);
    // Looks at the latest report only, since the earlier failures in this test come before it.
    EXPECT_EQ(analytics->reports.back(),
              (Report{AnalyticsErrorSource::UnobservedTask, "access_denied", "unobserved-task",
                      "system_error"}));
}

TEST_F(DiagnosticsTest, ACrashMarkerIsReportedOnceThenGone) {
    {
        // The inner scope destroys this object before another one is built, as happens between two
        // runs of the program.
        DesktopDiagnostics diagnostics(tmp.path(), log, analytics);
        diagnostics.OnUnhandledException(std::make_exception_ptr(std::out_of_range("index 7")),
                                         false);
    }
    const fs::path marker = tmp / "last-crash.json";
    auto written =
        AtomicJsonFile::TryRead<DesktopCrashMarker>(marker, DesktopWebJsonContext::Default);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->Source, "UnhandledException");
    // The category is broader than the type: an out_of_range is filed under invalid_argument.
    EXPECT_EQ(written->Category, "invalid_argument");
    EXPECT_EQ(written->ExceptionType, "out_of_range");
    EXPECT_EQ(written->AppVersion, DesktopDiagnostics::AppVersion());
    EXPECT_NE(log_text().find(
                  "[FTL] TOV desktop unhandled exception (std::out_of_range, inner: none, hr: "
                  "0x00000000, terminating: False)"),
              std::string::npos);
    // Emptied so that the comparison below sees only what the next object reports.
    analytics->reports.clear();
    { DesktopDiagnostics next(tmp.path(), log, analytics); }
    // Building and dropping that object was enough to report the crash and remove its marker.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(log_text().find("[WRN] Previous TOV desktop crash detected (UnhandledException, "
                              "out_of_range, version " +
                              DesktopDiagnostics::AppVersion() + ")"),
              std::string::npos);
    EXPECT_EQ(analytics->reports,
              (std::vector<Report>{{AnalyticsErrorSource::PreviousCrash, "invalid_argument",
                                    "UnhandledException", "out_of_range"}}));
    // With the marker gone, a third start has nothing to report and the count stays at one.
    DesktopDiagnostics third(tmp.path(), log, analytics);
    EXPECT_EQ(analytics->reports.size(), 1u);
}

// A marker that can't be parsed must neither stop the constructor nor be deleted or reported.
TEST_F(DiagnosticsTest, AnUnreadableMarkerIsLeftInPlace) {
    test_support::write_text(tmp / "last-crash.json", "{broken");
    DesktopDiagnostics diagnostics(tmp.path(), log, analytics);
    EXPECT_TRUE(fs::exists(tmp / "last-crash.json"));
    EXPECT_TRUE(analytics->reports.empty());
}

TEST_F(DiagnosticsTest, AnEscapingExceptionLeavesAMarkerBeforeTheProcessEnds) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child builds its own logger and has no analytics, so this also covers a null pointer
        // for them.
        DesktopDiagnostics diagnostics(
            tmp.path(), DesktopLog::Create(tmp.path(), LogLevel::Information), nullptr);
        try {
            throw std::length_error("too long");
        } catch (...) {
            // Called inside the handler, while the exception is still the current one and
            // std::current_exception can reach it. It doesn't return, so the child never runs the
            // parent's checks below.
            std::terminate();
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Writing the marker must not swallow the crash: the process still has to die by SIGABRT.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    auto marker = AtomicJsonFile::TryRead<DesktopCrashMarker>(tmp / "last-crash.json",
                                                              DesktopWebJsonContext::Default);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->ExceptionType, "length_error");
    EXPECT_NE(
        log_text().find("(std::length_error, inner: none, hr: 0x00000000, terminating: True)"),
        std::string::npos);
}

TEST(DesktopDiagnosticsSummary, SevenLines) {
    const TovPaths paths{"/b/brelk-tov-data", TovMode::Portable, std::nullopt};
    const std::string summary = DesktopDiagnostics::FormatSummary(std::nullopt, "0.1.151", paths);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the text up to the next "\r\n" and skips those two characters. What follows
    // the last separator is added after the loop, so a trailing separator would show up as an
    // eighth, empty line.
    for (std::size_t end; (end = summary.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(summary.substr(start, end - start));
    lines.push_back(summary.substr(start));
    ASSERT_EQ(lines.size(), 7u) << summary;
    EXPECT_EQ(lines[0], "Brelk TOV: " + DesktopDiagnostics::AppVersion());
    EXPECT_EQ(lines[1], "Host: disconnected");
    EXPECT_EQ(lines[2], "Brelk Code: 0.1.151");
    EXPECT_EQ(lines[3], "Mode: Portable");
    // The system's name and version depend on the machine, so only the shape of this line is
    // checked.
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(OS: Linux \S.* \(\w+\))"))) << lines[4];
    EXPECT_EQ(lines[5].rfind("Runtime: ", 0), 0u);
    EXPECT_EQ(lines[6], "Logs: /b/brelk-tov-data");
    // The match must begin right after the first line and its two-character separator, which also
    // proves the order of the lines. A missing version reads "unknown".
    EXPECT_EQ(DesktopDiagnostics::FormatSummary("1.0", std::nullopt, paths)
                  .find("Host: 1.0\r\nBrelk Code: unknown"),
              lines[0].size() + 2);
}

}  // namespace
}  // namespace brelk::desktop
