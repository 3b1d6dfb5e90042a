#include "brelk/session/background_tasks.hpp"

#include <cmath>
#include <cstdio>

#include "brelk/common/json.hpp"
#include "brelk/common/select.hpp"
#include "brelk/shell/captured_output.hpp"

namespace brelk::session::shell_tool {
namespace {

using Clock = BackgroundTask::Clock;
using Report = std::expected<nlohmann::json, providers::ProviderError>;

void fire_all(const std::vector<common::CancellationToken>& tokens) {
    for (const auto& token : tokens) token.cancel();
}

Clock::duration elapsed_of(const BackgroundTask& task) {
    return task.finished_after ? *task.finished_after : Clock::now() - task.started;
}

double one_decimal(Clock::duration d) {
    return std::round(std::chrono::duration<double>(d).count() * 10.0) / 10.0;
}

std::string one_decimal_text(Clock::duration d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", std::chrono::duration<double>(d).count());
    return buffer;
}

std::string preview(const BackgroundTask& task) {
    return shell::captured_output::one_line_preview(task.view.display);
}

std::string prefix(const BackgroundTask& task) { return std::string(kNoticePrefix) + task.view.id; }

bool stopped_by(const Status& waited) {
    return !waited && waited.error().kind == ErrorKind::Cancelled;
}

}  // namespace

nlohmann::json background_task_json(const BackgroundTask& task) {
    nlohmann::json record = nlohmann::json::object();
    record["elapsedSeconds"] = one_decimal(elapsed_of(task));
    record["state"] = "running";
    record["stderr"] = task.captures ? task.captures->stderr_tail() : std::string();
    record["stderrChars"] = task.captures ? task.captures->stderr_chars() : 0;
    record["stdout"] = task.captures ? task.captures->stdout_tail() : std::string();
    record["stdoutChars"] = task.captures ? task.captures->stdout_chars() : 0;
    record["taskId"] = task.view.id;
    return record;
}

void BackgroundTasks::set_waker(Waker waker) {
    const std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

bool BackgroundTasks::enter(BackgroundTask task) {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    const std::string id = task.view.id;
    if (!tasks_.emplace(id, std::move(task)).second) return false;
    order_.push_back(id);
    return true;
}

std::optional<BackgroundTask> BackgroundTasks::find(std::string_view task_id) const {
    const std::lock_guard lock(mutex_);
    const auto it = tasks_.find(task_id);
    if (it == tasks_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> BackgroundTasks::command_of(std::string_view task_id) const {
    const std::lock_guard lock(mutex_);
    const auto it = tasks_.find(task_id);
    if (it == tasks_.end()) return std::nullopt;
    return it->second.view.display;
}

std::vector<std::string> BackgroundTasks::order() const {
    const std::lock_guard lock(mutex_);
    return order_;
}

bool BackgroundTasks::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

common::CancellationToken BackgroundTasks::change_signal() const {
    std::lock_guard lock(mutex_);
    return changed_;
}

void BackgroundTasks::fire_changed_locked(std::vector<common::CancellationToken>& fire) {
    fire.push_back(std::exchange(changed_, common::CancellationToken{}));
}

void BackgroundTasks::notify_changed() {
    std::vector<common::CancellationToken> fire;
    {
        const std::lock_guard lock(mutex_);
        fire_changed_locked(fire);
    }
    fire_all(fire);
}

std::optional<BackgroundTasks::Waker> BackgroundTasks::finish(const std::string& task_id,
                                                              nlohmann::json result,
                                                              common::CancellationToken ended,
                                                              Clock::time_point started) {
    std::optional<Waker> wake;
    std::vector<common::CancellationToken> fire;
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = tasks_.find(task_id); it != tasks_.end()) {
            auto& task = it->second;
            if (task.reminder_cancel) fire.push_back(*task.reminder_cancel);
            task.finished_after = Clock::now() - started;
            task.finished = true;
            task.result = std::move(result);
            if (!task.quiet && !closed_ && waker_) wake = waker_;
        }
    }
    fire_all(fire);
    ended.cancel();
    return wake;
}

std::optional<BackgroundTasks::Waker> BackgroundTasks::remind(const std::string& task_id,
                                                              std::int32_t seconds) {
    std::optional<Waker> wake;
    std::vector<common::CancellationToken> fire;
    {
        const std::lock_guard lock(mutex_);
        const auto it = tasks_.find(task_id);
        if (closed_ || it == tasks_.end() || it->second.finished || it->second.quiet)
            return std::nullopt;
        ++it->second.reminders;
        it->second.reminder_seconds = seconds;
        if (waker_) wake = waker_;
        fire_changed_locked(fire);
    }
    fire_all(fire);
    return wake;
}

std::optional<BackgroundNotice> BackgroundTasks::notice_text_locked(
    const std::vector<std::string>& task_ids) const {
    BackgroundNotice notice;
    std::vector<std::string> lines;
    for (const auto& id : task_ids) {
        const auto it = tasks_.find(id);
        if (it == tasks_.end() || it->second.quiet) continue;
        const auto& task = it->second;
        if (task.finished && !task.delivered) {
            if (task.cancelled_by_user) {
                lines.push_back(prefix(task) +
                                " was cancelled by the user. Do not restart it unless requested.");
            } else {
                lines.push_back(
                    prefix(task) + " (" + preview(task) + ") completed (" +
                    one_decimal_text(elapsed_of(task)) +
                    "s): " + (task.result ? common::json::dump(*task.result) : std::string("{}")));
            }
            notice.ack.push_back({id, task.reminders, true});
        } else if (!task.finished && task.reminders_reported < task.reminders) {
            lines.push_back(
                prefix(task) + " (" + preview(task) + ") is still running after " +
                std::to_string(task.reminder_seconds.value_or(0)) +
                "s reminder (not killed; decide whether to wait, inspect, or cancel): " +
                common::json::dump(background_task_json(task)));
            notice.ack.push_back({id, task.reminders, false});
        }
    }
    if (lines.empty()) return std::nullopt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) notice.text += '\n';
        notice.text += lines[i];
    }
    return notice;
}

std::optional<BackgroundNotice> BackgroundTasks::notice_text(
    const std::vector<std::string>& task_ids) const {
    const std::lock_guard lock(mutex_);
    return notice_text_locked(task_ids);
}

std::optional<std::string> BackgroundTasks::finishing_notice() const {
    const std::lock_guard lock(mutex_);
    if (auto notice = notice_text_locked(order_)) return std::move(notice->text);
    std::string text;
    for (const auto& id : order_) {
        const auto it = tasks_.find(id);
        if (it == tasks_.end() || it->second.finished || it->second.quiet) continue;
        const auto& task = it->second;
        const auto seconds = std::llround(std::chrono::duration<double>(elapsed_of(task)).count());
        if (!text.empty()) text += '\n';
        text += prefix(task) + " (" + preview(task) + ") is still running (" +
                std::to_string(seconds) +
                "s) while this session is waiting to finish. Wait if you still need it, or cancel "
                "it with "
                "action:cancel before giving your final answer: " +
                common::json::dump(background_task_json(task));
    }
    if (text.empty()) return std::nullopt;
    return text;
}

void BackgroundTasks::acknowledge_notices(const std::vector<NoticeAck>& ack) {
    const std::lock_guard lock(mutex_);
    for (const auto& entry : ack) {
        const auto it = tasks_.find(entry.task_id);
        if (it == tasks_.end()) continue;
        if (entry.completion) it->second.delivered = true;
        if (entry.reminders > it->second.reminders_reported)
            it->second.reminders_reported = entry.reminders;
    }
}

bool BackgroundTasks::cancel_by_user(std::string_view task_id) {
    std::vector<common::CancellationToken> fire;
    {
        const std::lock_guard lock(mutex_);
        const auto it = tasks_.find(task_id);
        if (it == tasks_.end() || it->second.finished) return false;
        it->second.cancelled_by_user = true;
        if (it->second.reminder_cancel) fire.push_back(*it->second.reminder_cancel);
        fire.push_back(it->second.cancel);
    }
    fire_all(fire);
    return true;
}

boost::asio::awaitable<void> BackgroundTasks::cancel_all(
    std::chrono::steady_clock::duration limit) {
    std::vector<common::CancellationToken> fire;
    std::vector<common::CancellationToken> watch;
    {
        const std::lock_guard lock(mutex_);
        for (auto& [id, task] : tasks_) {
            task.delivered = true;
            task.quiet = true;
            if (task.reminder_cancel) fire.push_back(*task.reminder_cancel);
            if (!task.finished) {
                fire.push_back(task.cancel);
                watch.push_back(task.ended);
            }
        }
        fire_changed_locked(fire);
    }
    fire_all(fire);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& ended : watch) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        (void)co_await common::wait_fired(ended, deadline - now);
    }
}

void BackgroundTasks::shutdown() {
    std::vector<common::CancellationToken> fire;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        for (auto& [id, task] : tasks_) {
            task.delivered = true;
            task.quiet = true;
            if (task.reminder_cancel) fire.push_back(*task.reminder_cancel);
            fire.push_back(task.cancel);
        }
        tasks_.clear();
        order_.clear();
        fire_changed_locked(fire);
    }
    fire_all(fire);
}

nlohmann::json BackgroundTasks::report_one(const std::string& task_id) {
    const std::lock_guard lock(mutex_);
    const auto it = tasks_.find(task_id);
    if (it == tasks_.end()) return nlohmann::json{{"error", kUnknownTask}};
    auto& task = it->second;
    if (task.result) {
        task.delivered = true;
        nlohmann::json report = *task.result;
        report["taskId"] = task.view.id;
        return report;
    }
    task.reminders_reported = task.reminders;
    return background_task_json(task);
}

bool BackgroundTasks::has_news_locked() const {
    for (const auto& [id, task] : tasks_) {
        if (task.quiet) continue;
        if (task.finished ? !task.delivered : task.reminders_reported < task.reminders) return true;
    }
    return false;
}

nlohmann::json BackgroundTasks::report_all_locked() {
    nlohmann::json running = nlohmann::json::array();
    nlohmann::json updates = nlohmann::json::array();
    for (const auto& id : order_) {
        const auto it = tasks_.find(id);
        if (it == tasks_.end() || it->second.quiet) continue;
        auto& task = it->second;
        if (task.finished) {
            if (!task.delivered) {
                task.delivered = true;
                if (task.result) {
                    nlohmann::json update = *task.result;
                    update["taskId"] = task.view.id;
                    update["command"] = preview(task);
                    updates.push_back(std::move(update));
                }
            }
            continue;
        }
        if (task.reminders_reported < task.reminders) {
            task.reminders_reported = task.reminders;
            nlohmann::json update = background_task_json(task);
            update["command"] = preview(task);
            update["reminder"] = true;
            updates.push_back(std::move(update));
        }
        running.push_back(
            nlohmann::json{{"command", preview(task)},
                           {"elapsedSeconds", one_decimal(elapsed_of(task))},
                           {"stderrChars", task.captures ? task.captures->stderr_chars() : 0},
                           {"stdoutChars", task.captures ? task.captures->stdout_chars() : 0},
                           {"taskId", task.view.id}});
    }
    const std::string state = !updates.empty() ? "updated" : !running.empty() ? "running" : "idle";
    return nlohmann::json{
        {"running", std::move(running)}, {"state", state}, {"updates", std::move(updates)}};
}

boost::asio::awaitable<Report> BackgroundTasks::status(std::optional<std::string> task_id,
                                                       std::int32_t wait_seconds,
                                                       common::CancellationToken stop) {
    if (task_id) {
        common::CancellationToken ended;
        bool finished = false;
        {
            const std::lock_guard lock(mutex_);
            const auto it = tasks_.find(*task_id);
            if (it == tasks_.end()) co_return nlohmann::json{{"error", kUnknownTask}};
            ended = it->second.ended;
            finished = it->second.finished;
        }
        if (!finished && wait_seconds >= 1) {
            const auto waited =
                co_await common::wait_fired(ended, std::chrono::seconds(wait_seconds), stop);
            if (stopped_by(waited))
                co_return std::unexpected(providers::ProviderError::make_cancelled());
        }
        co_return report_one(*task_id);
    }
    std::optional<Clock::time_point> deadline;
    if (wait_seconds > 0) deadline = Clock::now() + std::chrono::seconds(wait_seconds);
    for (;;) {
        common::CancellationToken changed;
        std::optional<nlohmann::json> report;
        Clock::duration remaining{};
        {
            const std::lock_guard lock(mutex_);
            bool running = false;
            for (const auto& [id, task] : tasks_)
                running = running || (!task.finished && !task.quiet);
            const auto now = Clock::now();
            if (has_news_locked() || !running || !deadline || now >= *deadline) {
                report = report_all_locked();
            } else {
                changed = changed_;
                remaining = *deadline - now;
            }
        }
        if (report) co_return std::move(*report);
        const auto waited = co_await common::wait_fired(changed, remaining, stop);
        if (stopped_by(waited))
            co_return std::unexpected(providers::ProviderError::make_cancelled());
    }
}

boost::asio::awaitable<Report> BackgroundTasks::cancel(std::string task_id,
                                                       common::CancellationToken stop) {
    std::vector<common::CancellationToken> fire;
    common::CancellationToken ended;
    {
        const std::lock_guard lock(mutex_);
        const auto it = tasks_.find(task_id);
        if (it == tasks_.end()) co_return nlohmann::json{{"error", kUnknownTask}};
        auto& task = it->second;
        task.delivered = true;
        if (task.reminder_cancel) fire.push_back(*task.reminder_cancel);
        fire.push_back(task.cancel);
        ended = task.ended;
    }
    fire_all(fire);
    const auto waited = co_await common::wait_fired(ended, std::nullopt, stop);
    if (stopped_by(waited)) co_return std::unexpected(providers::ProviderError::make_cancelled());
    co_return report_one(task_id);
}

}  // namespace brelk::session::shell_tool
