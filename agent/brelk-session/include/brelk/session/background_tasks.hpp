#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/shell_results.hpp"
#include "brelk/session/tool_call_view.hpp"

namespace brelk::session::shell_tool {

inline constexpr std::string_view kNoticePrefix = "[Brelk Code notification] Background task ";
inline constexpr std::string_view kUnknownTask = "Unknown background task.";

// One background shell task, owned by the table.
struct BackgroundTask {
    using Clock = std::chrono::steady_clock;

    std::optional<nlohmann::json> result;  // absent while it runs
    ToolCallView view;                     // id = task id, display = command
    std::optional<std::int32_t> reminder_seconds;
    Clock::time_point started;
    std::optional<Clock::duration> finished_after;
    common::CancellationToken cancel;  // stops the command
    std::shared_ptr<CommandCaptures> captures;
    common::CancellationToken ended;  // fired once the result is published
    std::optional<common::CancellationToken> reminder_cancel;
    std::uint32_t reminders = 0;
    std::uint32_t reminders_reported = 0;
    bool finished = false;
    bool cancelled_by_user = false;
    bool delivered = false;
    bool quiet = false;
};

// One task's part of a notice: what the model was told, applied once it got it.
struct NoticeAck {
    std::string task_id;
    std::uint32_t reminders = 0;
    bool completion = false;

    friend bool operator==(const NoticeAck&, const NoticeAck&) = default;
};

struct BackgroundNotice {
    std::string text;
    std::vector<NoticeAck> ack;
};

// The session's table of background shell tasks.
class BackgroundTasks {
  public:
    using Waker = std::function<void()>;
    using Clock = BackgroundTask::Clock;

    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // The callback that starts a round when the session is idle (the run driver's).
    void set_waker(Waker waker);

    // Enters a task; false (and nothing entered) once the table is shut.
    bool enter(BackgroundTask task);

    // A copy of the entry for an id.
    std::optional<BackgroundTask> find(std::string_view task_id) const;
    // The command of a known task (the lookup used by the call checks).
    std::optional<std::string> command_of(std::string_view task_id) const;
    std::vector<std::string> order() const;
    bool closed() const;

    // The task's end: stores the result (when the task is still in the table) and
    // publishes it, wakes `status` waiters and, for a task that is not quiet, the waker.
    // Returns the waker to call (after the caller emitted the inactive event).
    std::optional<Waker> finish(const std::string& task_id, nlohmann::json result,
                                common::CancellationToken ended, Clock::time_point started);
    // Wakes every `status` that waits for news (after a task's end was reported).
    void notify_changed();
    // The signal of the next change of the table (a task ended, was reminded or
    // cancelled); take it before looking at the table so no change is missed.
    common::CancellationToken change_signal() const;
    // Counts the reminder of a task that still runs and wakes `status` waiters; the
    // waker to call, none when the reminder no longer applies or no waker is installed.
    std::optional<Waker> remind(const std::string& task_id, std::int32_t seconds);

    // Completion, cancelled-by-user and reminder lines for the ids, in order; none when
    // no line is due. Nothing is marked delivered here.
    std::optional<BackgroundNotice> notice_text(const std::vector<std::string>& task_ids) const;
    // notice_text of every task, else the waiting-to-finish lines of the tasks that
    // still run (for a one-shot run about to end); none when nothing is due.
    std::optional<std::string> finishing_notice() const;
    void acknowledge_notices(const std::vector<NoticeAck>& ack);

    // A front end's cancellation: the model is told with a notice. False for unknown ids.
    bool cancel_by_user(std::string_view task_id);
    // Cancels every task and waits (at most `limit`) until the running ones ended.
    // No task produces a notice or a wake-up afterwards.
    boost::asio::awaitable<void> cancel_all(
        std::chrono::steady_clock::duration limit = std::chrono::seconds(5));
    // Closes the table for good: nothing is entered afterwards, every task is cancelled
    // (without waiting) and forgotten.
    void shutdown();

    // The two task actions; the stop error "Session cancelled." when `stop` fires while
    // they wait.
    boost::asio::awaitable<std::expected<nlohmann::json, providers::ProviderError>> status(
        std::optional<std::string> task_id, std::int32_t wait_seconds,
        common::CancellationToken stop);
    boost::asio::awaitable<std::expected<nlohmann::json, providers::ProviderError>> cancel(
        std::string task_id, common::CancellationToken stop);

  private:
    nlohmann::json report_one(const std::string& task_id);
    nlohmann::json report_all_locked();
    bool has_news_locked() const;
    std::optional<BackgroundNotice> notice_text_locked(
        const std::vector<std::string>& task_ids) const;
    void fire_changed_locked(std::vector<common::CancellationToken>& fire);

    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    std::map<std::string, BackgroundTask, std::less<>> tasks_;
    Waker waker_;
    bool closed_ = false;
    common::CancellationToken changed_;  // replaced each time it fires
};

// The record of a task that may still run: {"elapsedSeconds","state":"running","stderr",
// "stderrChars","stdout","stdoutChars","taskId"}.
nlohmann::json background_task_json(const BackgroundTask& task);

// The free forms of the table's operations.
inline std::optional<BackgroundNotice> background_notice_text(
    const BackgroundTasks& table, const std::vector<std::string>& task_ids) {
    return table.notice_text(task_ids);
}
inline boost::asio::awaitable<std::expected<nlohmann::json, providers::ProviderError>> task_status(
    BackgroundTasks& table, std::optional<std::string> task_id, std::int32_t wait_seconds,
    common::CancellationToken stop) {
    return table.status(std::move(task_id), wait_seconds, std::move(stop));
}
inline boost::asio::awaitable<std::expected<nlohmann::json, providers::ProviderError>> cancel_task(
    BackgroundTasks& table, std::string task_id, common::CancellationToken stop) {
    return table.cancel(std::move(task_id), std::move(stop));
}

}  // namespace brelk::session::shell_tool
