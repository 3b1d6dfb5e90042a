#pragma once

// What the desktop does with failures nobody else handled: one safe line in the
// desktop log (operation, type names and result code; never the failure's
// message), an error report to analytics, and for a crash the marker
// last-crash.json that the next start reports once and deletes.
//
//     DesktopDiagnostics diagnostics(paths.Root, log, analytics);   // reports a pending marker
//     diagnostics.RunSafeAsync([&] { return prepare(); }, "prepare-run");
//     executor.post(diagnostics.Guard(std::move(task)));            // the unobserved-task path
//
// While it lives it is the process's terminate handler: an exception that
// escapes, or a fatal message the GUI layer passes to OnUnhandledException,
// is logged at Fatal and leaves a crash marker before the process ends.
// Every entry point is safe from any thread and never throws.

#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/desktop/tov_paths.hpp"

namespace brelk::desktop {

// Where a failure was caught, as analytics names it (its name is the "source").
enum class AnalyticsErrorSource : std::int32_t {
    DesktopStartup = 0,
    DesktopPreparation = 1,
    DesktopCrash = 2,
    DesktopUi = 3,
    PreviousCrash = 4,
    UnobservedTask = 5,
    ReactiveCommand = 6,
    DesktopUpdate = 7,
    HostConnection = 8,
    HostCommand = 9,
    HostFailure = 10,
    HostCrash = 11,
    HostStartup = 12,
    HostUnobservedTask = 13,
    HostStorageRecovery = 14,
    FlowExecution = 15,
    AgentSession = 16,
};

// "DesktopStartup", "DesktopPreparation", ...
std::string_view to_string(AnalyticsErrorSource source) noexcept;

// What may be said of a failure: its type names, result code and category.
struct FailureDescription {
    std::string Type;       // full type name; "non-exception" for something else thrown
    std::string InnerType;  // of the nested failure; "none"
    int ResultCode = 0;     // the system's error number, or 0
    std::string Category;  // "timeout", "access_denied", "invalid_data", "io", "invalid_operation",
                           // "invalid_argument" or "unexpected"
    std::string ShortType;  // the type name without its namespaces; "Unknown" for none

    static FailureDescription Of(std::exception_ptr failure);
    static FailureDescription Of(const Error& error);
};

// The part of the analytics client that takes error reports; the client is
// inactive without credentials, and the diagnostics work without one.
class IAnalyticsErrors {
  public:
    virtual ~IAnalyticsErrors() = default;
    virtual void TrackError(AnalyticsErrorSource source, std::string_view category,
                            std::string_view operation, std::string_view exception_type) = 0;
    // Sends what is queued, waiting at most `limit`.
    virtual void Complete(std::chrono::milliseconds limit) = 0;
};

class DesktopDiagnostics {
  public:
    DesktopDiagnostics(const std::filesystem::path& data_folder,
                       std::shared_ptr<spdlog::logger> logger,
                       std::shared_ptr<IAnalyticsErrors> analytics);
    ~DesktopDiagnostics();
    DesktopDiagnostics(const DesktopDiagnostics&) = delete;
    DesktopDiagnostics& operator=(const DesktopDiagnostics&) = delete;

    const std::filesystem::path& MarkerPath() const noexcept { return marker_path_; }

    // Runs work the desktop started on its own: a Cancelled error is ignored; any
    // other error or exception goes to ReportUiException under the operation.
    void RunSafeAsync(const std::function<Status()>& action, std::string_view operation) noexcept;
    // "TOV UI error in <operation> (<type>, inner: <type>, hr: 0x<code>)" and a DesktopUi report.
    void ReportUiException(std::exception_ptr failure, std::string_view operation) noexcept;
    void ReportUiError(const Error& error, std::string_view operation) noexcept;
    // Failures of command objects that nobody handled ("reactive-command").
    void OnReactiveException(std::exception_ptr failure) noexcept;
    // Failures of posted tasks ("unobserved-task"); the program goes on.
    void OnUnobservedTaskException(std::exception_ptr failure) noexcept;
    // An unhandled failure: a Fatal line, the crash marker and a DesktopCrash report;
    // when the process is ending, analytics get 400 ms to send.
    void OnUnhandledException(std::exception_ptr failure, bool terminating) noexcept;
    // The task wrapped so that its exception takes the unobserved-task path.
    std::function<void()> Guard(std::function<void()> task);

    // Unhooks the terminate handler; later calls do nothing.
    void Dispose() noexcept;

    // The handler the command framework calls with failures nobody handled.
    static std::function<void(std::exception_ptr)> CreateReactiveHandler(
        DesktopDiagnostics& diagnostics);
    // Writes last-crash.json with the source, the failure's category and short type,
    // AppVersion and the current UTC time. Failures are ignored.
    static void WriteCrashMarker(const std::filesystem::path& path, std::string_view source,
                                 std::exception_ptr failure) noexcept;
    // Seven lines for the user to copy: version, host, agent, mode, system, build, logs.
    static std::string FormatSummary(std::optional<std::string_view> host_version,
                                     std::optional<std::string_view> agent_version,
                                     const TovPaths& paths);
    // The program's version: "0.1.0+<source revision>".
    static std::string AppVersion();

  private:
    void LogSafely(std::string_view message, std::string_view operation,
                   const FailureDescription& failure) noexcept;
    void Track(AnalyticsErrorSource source, const FailureDescription& failure,
               std::string_view operation) noexcept;
    void ReportPendingCrash() noexcept;

    std::filesystem::path marker_path_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<IAnalyticsErrors> analytics_;
    std::terminate_handler previous_terminate_ = nullptr;
    std::atomic<bool> disposed_{false};
};

}  // namespace brelk::desktop
