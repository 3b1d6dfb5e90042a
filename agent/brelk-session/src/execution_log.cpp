/*
 * Appends timestamped, levelled lines to a session's execution.log and keeps two older files once
 * the size limit is reached. The descriptor and the count of bytes written are shared state under
 * one mutex; `open` sets them up and `write` rotates before a line would pass the limit. The free
 * functions below each format one kind of event as key=value text and pass it to `write`, or do
 * nothing when the log pointer is null. Logging is best effort: a failed open or write is not
 * reported to the caller.
 */
#include "brelk/session/execution_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "brelk/common/json.hpp"
#include "brelk/platform/clock.hpp"
#include "brelk/session/meter.hpp"
#include "fsio.hpp"

namespace brelk::session::execution_log {
namespace {

std::string number_or_null(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

}  // namespace

// A level outside the four known ones gives an empty tag, so its line shows "[]".
std::string_view level_tag(std::uint8_t level) {
    switch (level) {
        case kDebug:
            return "DBG";
        case kInformation:
            return "INF";
        case kWarning:
            return "WRN";
        case kError:
            return "ERR";
        default:
            return "";
    }
}

ExecutionLog::ExecutionLog(std::filesystem::path path, std::uint8_t minimum_level)
    : path_(std::move(path)), minimum_level_(minimum_level) {}

ExecutionLog::~ExecutionLog() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns a log object even when the file could not be opened; `has_file` tells the two cases
// apart. A folder that could not be created shows up as that failed open.
std::shared_ptr<ExecutionLog> ExecutionLog::open(const std::filesystem::path& session_folder,
                                                 std::uint8_t minimum_level) {
    (void)fsio::create_private_dirs(session_folder);
    auto log = std::shared_ptr<ExecutionLog>(
        new ExecutionLog(session_folder / "execution.log", minimum_level));
    // `open_file_locked` expects the mutex to be held, even here where nobody else has the object
    // yet.
    const std::lock_guard lock(log->mutex_);
    log->open_file_locked();
    if (log->fd_ >= 0) {
        struct stat info {};
        // Counting starts at the size already on disk, so what earlier runs wrote counts toward
        // the limit too.
        log->written_ =
            ::fstat(log->fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }
    return log;
}

void ExecutionLog::open_file_locked() {
    // O_APPEND puts each write at the file's end, and O_NOFOLLOW refuses a link under the log's
    // name.
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    fd_ = fd >= 0 ? fd : -1;
}

// Needs `mutex_` held. The oldest file goes first, then 001 becomes 002, the current log becomes
// 001 and a new log is opened. In another order a rename would overwrite a file that is still to
// be moved.
void ExecutionLog::rotate_locked() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::filesystem::path folder = path_.parent_path();
    // A bare file name has no parent path, so the current folder stands in.
    if (folder.empty()) folder = ".";
    const auto first = folder / "execution_001.log";
    const auto second = folder / "execution_002.log";
    // Errors are ignored because the older files do not exist at the first rotations.
    std::error_code ignored;
    std::filesystem::remove(second, ignored);
    std::filesystem::rename(first, second, ignored);
    // Matters only if the rename above failed: the old 001 is then dropped to make room.
    std::filesystem::remove(first, ignored);
    std::filesystem::rename(path_, first, ignored);
    open_file_locked();
    written_ = 0;
}

void ExecutionLog::write(std::uint8_t level, std::string_view message) {
    // Filtered before the timestamp is taken and the line is built.
    if (level < minimum_level_) return;
    std::string line = platform::rfc3339_now();
    line += " [";
    line += level_tag(level);
    line += "] ";
    line += message;
    line += '\n';
    const std::lock_guard lock(mutex_);
    // Checked before writing, so a line is not split over two files: with 10 bytes left, a line of
    // 40 goes whole into the new file. A line longer than the limit is still written in full.
    if (written_ + line.size() > kMaxBytes) rotate_locked();
    if (fd_ < 0) return;
    // Only a fully successful write is counted.
    if (fsio::write_all(fd_, line)) written_ += line.size();
}

bool ExecutionLog::has_file() const {
    const std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

// Bytes in the current file only; a rotation sets the count back to 0.
std::uint64_t ExecutionLog::written() const {
    const std::lock_guard lock(mutex_);
    return written_;
}

std::string elapsed_ms(std::chrono::nanoseconds elapsed) {
    // Whole seconds and the remaining nanoseconds are converted separately, then joined:
    // 1,500,000,000 ns is 1 s and 500,000,000 ns, which gives 1500 ms.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = (elapsed - whole).count();
    const double ms =
        (static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9) * 1000.0;
    return meter::shortest_decimal(ms);
}

// An answer and a cancellation are both ordinary ends. Reasons not listed, including ones added
// later, count as warnings.
std::uint8_t round_ended_level(providers::StopReason reason) {
    switch (reason) {
        case providers::StopReason::Answer:
        case providers::StopReason::Cancelled:
            return kInformation;
        case providers::StopReason::Failure:
            return kError;
        default:
            return kWarning;
    }
}

void round_ended(const LogPtr& log, providers::StopReason reason, std::uint32_t turns,
                 std::chrono::nanoseconds elapsed) {
    if (!log) return;
    log->write(round_ended_level(reason),
               "RoundEnded reason=" + std::string(providers::stop_reason_text(reason)) +
                   " turns=" + std::to_string(turns) + " elapsedMs=" + elapsed_ms(elapsed));
}

void tool_batch_planned(const LogPtr& log, std::uint32_t turn, std::string_view batch_id,
                        std::size_t width, std::size_t total, std::size_t capacity,
                        std::string_view boundary, const std::vector<std::string>& call_ids) {
    // The level is tested here as well as in `write`, to avoid building the JSON list of ids for a
    // line that would be dropped.
    if (!log || log->minimum_level() > kDebug) return;
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& id : call_ids) ids.push_back(id);
    log->write(kDebug,
               "ToolBatchPlanned turn=" + std::to_string(turn) + " batch=" + std::string(batch_id) +
                   " width=" + std::to_string(width) + " total=" + std::to_string(total) +
                   " capacity=" + std::to_string(capacity) + " boundary=" + std::string(boundary) +
                   " calls=" + common::json::dump(ids));
}

void tool_skipped(const LogPtr& log, std::uint32_t turn, std::string_view call_id,
                  std::string_view reason) {
    if (!log) return;
    log->write(kDebug, "ToolSkipped turn=" + std::to_string(turn) +
                           " call=" + std::string(call_id) + " reason=" + std::string(reason));
}

void call_started(const LogPtr& log, std::string_view name, std::uint32_t turn,
                  std::string_view call_id) {
    if (!log) return;
    log->write(kInformation, std::string(name) + " started turn=" + std::to_string(turn) +
                                 " call=" + std::string(call_id));
}

void model_completed(const LogPtr& log, std::uint32_t turn, std::string_view call_id,
                     std::chrono::nanoseconds elapsed, std::optional<std::int64_t> input_tokens,
                     std::optional<std::int64_t> cached_input_tokens,
                     std::optional<std::int64_t> output_tokens, std::optional<double> cost_usd) {
    if (!log) return;
    // An unknown count is no hit: it logs cachedInputTokens=null with cacheHit=false, and a count
    // of 0 gives false too.
    const bool cache_hit = cached_input_tokens && *cached_input_tokens > 0;
    log->write(kInformation,
               "model completed turn=" + std::to_string(turn) + " call=" + std::string(call_id) +
                   " elapsedMs=" + elapsed_ms(elapsed) +
                   " inputTokens=" + number_or_null(input_tokens) +
                   " cachedInputTokens=" + number_or_null(cached_input_tokens) + " outputTokens=" +
                   number_or_null(output_tokens) + " cacheHit=" + (cache_hit ? "true" : "false") +
                   " costUsd=" + (cost_usd ? meter::shortest_decimal(*cost_usd) : "null"));
}

// The caller picks the level and the status word. A missing exit code or error type is written as
// null, so the line keeps the same keys in each case.
void call_finished(const LogPtr& log, std::uint8_t level, std::string_view name,
                   std::string_view status, std::uint32_t turn, std::string_view call_id,
                   std::chrono::nanoseconds elapsed, std::optional<std::int32_t> exit_code,
                   std::optional<std::string_view> error_type) {
    if (!log) return;
    log->write(level, std::string(name) + " " + std::string(status) +
                          " turn=" + std::to_string(turn) + " call=" + std::string(call_id) +
                          " elapsedMs=" + elapsed_ms(elapsed) +
                          " exitCode=" + (exit_code ? std::to_string(*exit_code) : "null") +
                          " errorType=" + (error_type ? std::string(*error_type) : "null"));
}

void provider_error(const LogPtr& log, std::uint32_t turn, std::string_view call_id,
                    const std::optional<std::string>& raw) {
    // Without raw provider text there is nothing to add, so no line is written.
    if (!log || !raw) return;
    log->write(kError, "ProviderError turn=" + std::to_string(turn) +
                           " call=" + std::string(call_id) + " raw=" + *raw);
}

}  // namespace brelk::session::execution_log
