#include "brelk/desktop/tov_analytics.hpp"

#include <utility>

#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::desktop {

namespace {

constexpr std::string_view kPlatform = "linux";

struct CommandEvent {
    std::string_view action;
    std::string_view event;
    bool (*succeeded)(const tov::CommandReply& reply);
};

bool always(const tov::CommandReply&) { return true; }
bool has_id(const tov::CommandReply& reply) { return reply.id.has_value(); }
bool accepted(const tov::CommandReply& reply) { return reply.accepted; }
bool has_flow_run(const tov::CommandReply& reply) { return reply.flow_run.has_value(); }
bool has_flow_path(const tov::CommandReply& reply) { return reply.flow_path.has_value(); }
bool has_terminal(const tov::CommandReply& reply) { return reply.terminal.has_value(); }

constexpr CommandEvent kCommandEvents[] = {
    {tov::verbs::new_session, "tov_session_created", has_id},
    {tov::verbs::send, "tov_prompt_submitted", accepted},
    {tov::verbs::model, "tov_model_selected", always},
    {tov::verbs::flow_run, "tov_flow_run_started", has_flow_run},
    {tov::verbs::flow_run_node, "tov_flow_node_run_started", has_flow_run},
    {tov::verbs::flow_replay_node, "tov_flow_node_run_started", has_flow_run},
    {tov::verbs::flow_create, "tov_flow_created", has_flow_path},
    {tov::verbs::flow_trigger_save, "tov_flow_trigger_saved", always},
    {tov::verbs::terminal_create, "tov_terminal_created", has_terminal},
    {"git-merge", "tov_worktree_merged", always},
    {tov::verbs::git_worktree_create, "tov_worktree_created", always},
    {tov::verbs::board_write, "tov_board_entry_created", always},
    {tov::verbs::policy_save_project, "tov_policy_saved", always},
    {tov::verbs::policy_save_global, "tov_policy_saved", always},
};

std::optional<std::string> present(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

std::optional<std::string_view> unless_empty(std::string_view value) {
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

TovAnalytics::TovAnalytics(std::optional<AnalyticsCredentials> credentials,
                           std::shared_ptr<IAnalyticsSender> sender,
                           std::shared_ptr<spdlog::logger> logger, std::string appVersion)
    : credentials_(sender ? std::move(credentials) : std::nullopt),
      sender_(std::move(sender)),
      logger_(std::move(logger)),
      app_version_(appVersion.empty() ? std::string("unknown") : std::move(appVersion)),
      session_id_(platform::new_uuid_hex()),
      sender_future_(sender_done_.get_future().share()) {
    if (!Active()) {
        sender_done_.set_value();
        return;
    }
    sender_thread_ = std::thread([this] { RunSender(); });
}

TovAnalytics::~TovAnalytics() {
    Dispose();
    if (sender_thread_.joinable()) sender_thread_.join();
}

tov::codec::TextMap TovAnalytics::BaseProperties() const {
    return tov::codec::TextMap{{"app_version", app_version_}, {"platform", std::string(kPlatform)}};
}

void TovAnalytics::Enqueue(Envelope envelope) {
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_ || queue_.size() >= kQueueCapacity) return;  // a full queue drops the new event
        queue_.push_back(std::move(envelope));
    }
    queue_changed_.notify_one();
}

void TovAnalytics::Started(bool background) {
    if (!Active() || started_.exchange(true)) return;
    Enqueue(Envelope{"identify",
                     EventPayload{std::nullopt, credentials_->ProfileId, BaseProperties()}});
    Track("tov_started", "mode", background ? "background" : "foreground");
}

void TovAnalytics::TrackWith(std::string_view name, tov::codec::TextMap properties) {
    Enqueue(Envelope{
        "track", EventPayload{std::string(name), credentials_->ProfileId, std::move(properties)}});
}

void TovAnalytics::Track(std::string_view name, std::string_view key, std::string_view value) {
    if (!Active()) return;
    auto properties = BaseProperties();
    properties["session_id"] = session_id_;
    properties[std::string(key)] = std::string(value);
    TrackWith(name, std::move(properties));
}

void TovAnalytics::ReportError(AnalyticsErrorSource source, std::string_view category,
                               std::optional<std::string_view> operation,
                               std::optional<std::string_view> exceptionType) {
    if (!Active()) return;
    {
        std::lock_guard lock(reported_mutex_);
        if (!reported_
                 .emplace(source, std::string(category), present(operation), present(exceptionType))
                 .second)
            return;
    }
    auto properties = BaseProperties();
    properties["source"] = std::string(to_string(source));
    properties["category"] = std::string(category);
    if (operation) properties["operation"] = std::string(*operation);
    if (exceptionType) properties["exception_type"] = std::string(*exceptionType);
    Enqueue(Envelope{"track",
                     EventPayload{std::string("tov_error"), std::nullopt, std::move(properties)}});
}

void TovAnalytics::ReportError(AnalyticsErrorSource source, std::exception_ptr failure,
                               std::optional<std::string_view> operation) {
    if (!Active()) return;
    ReportError(source, Categorize(failure), operation, SafeExceptionType(failure));
}

void TovAnalytics::ReportError(AnalyticsErrorSource source, const Error& failure,
                               std::optional<std::string_view> operation) {
    if (!Active()) return;
    ReportError(source, Categorize(failure), operation, SafeExceptionType(failure));
}

void TovAnalytics::CommandCompleted(std::string_view action, const tov::CommandReply& reply) {
    if (!Active()) return;
    const CommandEvent* found = nullptr;
    for (const CommandEvent& entry : kCommandEvents) {
        if (entry.action == action) found = &entry;
    }
    if (!found) return;
    if (reply.requires_model) {
        Track(found->event, "outcome", "model_required");
        return;
    }
    if (reply.error) {
        ReportError(AnalyticsErrorSource::HostCommand, "rejected", found->event, std::nullopt);
        return;
    }
    if (!found->succeeded(reply)) return;
    Track(found->event, "outcome", "accepted");
}

void TovAnalytics::FlowFinished(std::string_view state) {
    if (!Active()) return;
    if (state != tov::run_state::succeeded && state != tov::run_state::failed &&
        state != tov::run_state::cancelled)
        return;
    Track("tov_flow_finished", "outcome", state);
    if (state == tov::run_state::failed)
        ReportError(AnalyticsErrorSource::FlowExecution, "failed", std::nullopt, std::nullopt);
}

void TovAnalytics::UpdateLifecycle(std::string_view stage) {
    if (!Active()) return;
    if (stage == "ready" || stage == "applied" || stage == "failed")
        Track("tov_update", "outcome", stage);
}

AnalyticsErrorSource TovAnalytics::HostSource(std::string_view source) noexcept {
    if (source == "HostCrash") return AnalyticsErrorSource::HostCrash;
    if (source == "HostStartup") return AnalyticsErrorSource::HostStartup;
    if (source == "HostUnobservedTask") return AnalyticsErrorSource::HostUnobservedTask;
    if (source == "HostStorageRecovery") return AnalyticsErrorSource::HostStorageRecovery;
    return AnalyticsErrorSource::HostFailure;
}

void TovAnalytics::ReportHostDiagnostic(const tov::HostDiagnosticEvent& event) {
    if (!Active()) return;
    ReportError(HostSource(event.source), event.category, event.operation,
                unless_empty(event.exception_type));
}

std::string TovAnalytics::Categorize(std::exception_ptr failure) {
    return FailureDescription::Of(failure).Category;
}
std::string TovAnalytics::Categorize(const Error& failure) {
    return FailureDescription::Of(failure).Category;
}
std::string TovAnalytics::SafeExceptionType(std::exception_ptr failure) {
    return FailureDescription::Of(failure).ShortType;
}
std::string TovAnalytics::SafeExceptionType(const Error& failure) {
    return FailureDescription::Of(failure).ShortType;
}

std::shared_future<void> TovAnalytics::CompleteAsync() {
    {
        std::lock_guard lock(queue_mutex_);
        closed_ = true;
    }
    queue_changed_.notify_all();
    return sender_future_;
}

void TovAnalytics::Dispose() {
    {
        std::lock_guard lock(queue_mutex_);
        closed_ = true;
        disposed_ = true;
    }
    queue_changed_.notify_all();
    disposal_.cancel();
}

void TovAnalytics::TrackError(AnalyticsErrorSource source, std::string_view category,
                              std::string_view operation, std::string_view exceptionType) {
    ReportError(source, category, unless_empty(operation), unless_empty(exceptionType));
}

void TovAnalytics::Complete(std::chrono::milliseconds limit) { CompleteAsync().wait_for(limit); }

void TovAnalytics::RunSender() {
    try {
        for (;;) {
            Envelope envelope;
            {
                std::unique_lock lock(queue_mutex_);
                queue_changed_.wait(lock, [&] { return disposed_ || closed_ || !queue_.empty(); });
                if (disposed_ || queue_.empty()) break;  // disposed, or closed and drained
                envelope = std::move(queue_.front());
                queue_.pop_front();
            }
            const std::string body = DesktopWebJsonContext::Default.Write(envelope);
            auto status = sender_->Post(*credentials_, body, kRequestLimit, disposal_);
            if (!status) {
                if (logger_) logger_->debug("TOV analytics delivery unavailable");
            } else if (*status < 200 || *status > 299) {
                if (logger_) logger_->warn("TOV analytics rejected with HTTP {}", *status);
            }
        }
    } catch (...) {
        // An unexpected failure ends the sender; what is queued stays unsent.
    }
    sender_done_.set_value();
}

}  // namespace brelk::desktop
