#pragma once

// The host's evidence about itself: host.log (size-limited, one older generation
// host.log.1), the crash marker host-crash.json and the ring of the last 64
// diagnostics that every project snapshot carries.
//
//     auto log = std::make_shared<HostLog>(data / "host.log", data / "host-crash.json");
//     log->recover_crash_marker();               // last run's failure becomes diagnostic 1
//     log->report_failure("board-write", error);  // line + diagnostic (category only)
//
// Logging never fails its caller: write errors are dropped. Error texts reach only
// host.log; diagnostics carry a category. Thread-safe; the observer is called after
// the lock is released.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_contracts/agent_process_log.hpp"
#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::host::base {

// One failure record of the ring.
struct HostDiagnostic {
    std::uint64_t id = 0;
    std::string source;    // "HostStartup", "HostFailure" or "HostStorageRecovery"
    std::string category;  // host_log::classify_error
    std::optional<std::string> operation;
    std::string exceptionType = "HostError";

    friend bool operator==(const HostDiagnostic&, const HostDiagnostic&) = default;
};

// The content of host-crash.json.
struct CrashMarker {
    std::string source;
    std::string category;
    std::optional<std::string> operation;
    std::string exceptionType;

    friend bool operator==(const CrashMarker&, const CrashMarker&) = default;
};

namespace host_log {

inline constexpr std::uint64_t kSizeLimit = 1048576;
inline constexpr std::size_t kRingSize = 64;

using Observer = std::shared_ptr<const std::function<void()>>;

// The category of an error text: "timeout", "access_denied", "sqlite",
// "invalid_data", "io" or "unexpected" (ASCII case ignored, first matching row).
std::string classify_error(std::string_view error);

// The operation name as recorded: itself when it is one of the known names, else "unknown".
std::string known_operation(std::string_view operation);
// "HostStorageRecovery" for "db-recover" and "storage-recover", else "HostFailure".
std::string source_of(std::string_view operation);

// The agent's error output reduced to known phrases (last six non-blank lines).
std::string summarize_stderr(std::string_view text);

// The line's time stamp: UTC, fraction only when not zero (3, 6 or 9 digits), "+00:00".
std::string timestamp(std::chrono::system_clock::time_point time);
// Appends a time stamp's fraction of a second (`part` below one second): nothing when zero,
// else "." and the fewest of 3, 6 or 9 digits that hold it.
void append_fraction(std::string& out, std::chrono::nanoseconds part);

// The compact JSON of a marker, keys in the order source, category, operation, exceptionType.
std::string serialize_marker(const CrashMarker& marker);
// Reads a marker: an object (camelCase or PascalCase keys, unknown keys skipped,
// `operation` optional) or an array of the four values; nothing when invalid.
std::optional<CrashMarker> parse_marker(std::string_view text);

}  // namespace host_log

class HostLog final : public tov::AgentProcessLog {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    HostLog(std::filesystem::path log_path, std::filesystem::path crash_marker_path,
            std::uint64_t size_limit = host_log::kSizeLimit, Clock clock = {});
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;
    ~HostLog() override;

    const std::filesystem::path& log_path() const { return log_path_; }
    const std::filesystem::path& crash_marker_path() const { return marker_path_; }

    // Appends "<time> <text>\n", rotating host.log to host.log.1 first when the line
    // would take it over the limit; a line is cut to the limit.
    void write_line(std::string_view text);
    // "command failed action=<name> error=<text>" and a diagnostic.
    void report_failure(std::string_view operation, std::string_view error);
    // The reporter that services receive.
    std::function<void(std::string_view, std::string_view)> failure_reporter();
    // A diagnostic without a line.
    void error_record(std::string_view source, std::string_view operation, std::string_view error);
    // "host failed <error>", the crash marker and a diagnostic.
    void record_startup_failure(std::string_view error);
    // Sets `started` and writes "host started pid=<pid>".
    void log_started(pid_t pid);
    // "host stopped", once, only after log_started.
    void log_stopped();
    // "previous host ended without stopping pid=<pid> started=<time>": the host that
    // last held the folder was killed or crashed (its host.json was left behind).
    void log_unfinished_host(std::uint32_t pid, std::int64_t started_ms);
    // Numbers and keeps a record; returns the observer to call (outside the lock).
    host_log::Observer push_diagnostic(HostDiagnostic record);
    void set_observer(host_log::Observer observer);
    std::vector<HostDiagnostic> diagnostics_snapshot() const;
    // The ring as the project snapshots carry it, oldest first.
    std::vector<tov::HostDiagnosticEvent> diagnostic_events() const;
    // Takes in the marker of the previous run as a diagnostic and deletes it; an
    // invalid marker stays on disk and is ignored.
    void recover_crash_marker();

    void agent_bound(std::uint32_t pid, const tov::AgentBinding& binding) override;
    void agent_started(std::uint32_t pid) override;
    void agent_exited(std::uint32_t pid, std::int32_t exit_code,
                      std::string_view error_output) override;

  private:
    void append_locked(std::string_view line);

    const std::filesystem::path log_path_;
    const std::filesystem::path marker_path_;
    const std::uint64_t size_limit_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::deque<HostDiagnostic> ring_;
    std::uint64_t last_id_ = 0;
    host_log::Observer observer_;
    std::atomic<bool> started_{false};
};

}  // namespace brelk::host::base
