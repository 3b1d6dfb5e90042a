#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/providers/provider_error.hpp"

namespace brelk::session::execution_log {

// Levels of execution.log (the numbers of --log-level: verbose 0 .. fatal 5).
inline constexpr std::uint8_t kVerbose = 0;
inline constexpr std::uint8_t kDebug = 1;
inline constexpr std::uint8_t kInformation = 2;
inline constexpr std::uint8_t kWarning = 3;
inline constexpr std::uint8_t kError = 4;
inline constexpr std::uint8_t kFatal = 5;

// The file never grows past this many bytes; older content moves to
// execution_001.log and then execution_002.log.
inline constexpr std::uint64_t kMaxBytes = 1048576;

// "DBG", "INF", "WRN", "ERR"; empty for the levels no line uses.
std::string_view level_tag(std::uint8_t level);

// The per-session diagnostics log, shared by every writer of the session. No error
// of the log ever reaches a writer.
class ExecutionLog {
  public:
    // Opens (creating the folder and the file when missing) <folder>/execution.log for
    // appending; when that fails the log exists without a file and drops lines.
    static std::shared_ptr<ExecutionLog> open(const std::filesystem::path& session_folder,
                                              std::uint8_t minimum_level);
    ~ExecutionLog();
    ExecutionLog(const ExecutionLog&) = delete;
    ExecutionLog& operator=(const ExecutionLog&) = delete;

    // Writes one line "<timestamp> [<tag>] <message>\n" unless the level is below the minimum.
    void write(std::uint8_t level, std::string_view message);

    std::uint8_t minimum_level() const { return minimum_level_; }
    const std::filesystem::path& path() const { return path_; }
    bool has_file() const;
    std::uint64_t written() const;

  private:
    ExecutionLog(std::filesystem::path path, std::uint8_t minimum_level);
    void open_file_locked();
    void rotate_locked();

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t written_ = 0;
    std::uint8_t minimum_level_ = 0;
};

using LogPtr = std::shared_ptr<ExecutionLog>;  // null: the session keeps no log

// Milliseconds of a duration as the shortest decimal that reads back the same.
std::string elapsed_ms(std::chrono::nanoseconds elapsed);
// Level of a round's end line: INF for Answer and Cancelled, ERR for Failure, else WRN.
std::uint8_t round_ended_level(providers::StopReason reason);

void round_ended(const LogPtr& log, providers::StopReason reason, std::uint32_t turns,
                 std::chrono::nanoseconds elapsed);
void tool_batch_planned(const LogPtr& log, std::uint32_t turn, std::string_view batch_id,
                        std::size_t width, std::size_t total, std::size_t capacity,
                        std::string_view boundary, const std::vector<std::string>& call_ids);
// reason: "invalid", "denied", "cancelled", "time_limit", "preparation_failed",
// "previous_backgrounded" or "round_stopped".
void tool_skipped(const LogPtr& log, std::uint32_t turn, std::string_view call_id,
                  std::string_view reason);
// "<name> started turn=<turn> call=<id>"; name "model" or "shell".
void call_started(const LogPtr& log, std::string_view name, std::uint32_t turn,
                  std::string_view call_id);
void model_completed(const LogPtr& log, std::uint32_t turn, std::string_view call_id,
                     std::chrono::nanoseconds elapsed, std::optional<std::int64_t> input_tokens,
                     std::optional<std::int64_t> cached_input_tokens,
                     std::optional<std::int64_t> output_tokens, std::optional<double> cost_usd);
void call_finished(const LogPtr& log, std::uint8_t level, std::string_view name,
                   std::string_view status, std::uint32_t turn, std::string_view call_id,
                   std::chrono::nanoseconds elapsed, std::optional<std::int32_t> exit_code,
                   std::optional<std::string_view> error_type);
// Written only when the raw text exists.
void provider_error(const LogPtr& log, std::uint32_t turn, std::string_view call_id,
                    const std::optional<std::string>& raw);

}  // namespace brelk::session::execution_log
