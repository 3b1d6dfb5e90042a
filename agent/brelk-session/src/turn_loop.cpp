// The turn loop: model requests, their tool calls in batches, and what each turn
// commits, until an answer or a stop.

#include <atomic>
#include <boost/asio/this_coro.hpp>

#include "brelk/common/select.hpp"
#include "brelk/platform/clock.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/session/agent_loop.hpp"
#include "text.hpp"
#include "turn_tools.hpp"

namespace brelk::session::agent_loop {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kMaxRetries = 5;

ProviderError stop_error(std::string message, StopReason kind) {
    auto e = ProviderError::make(std::move(message));
    e.kind = kind;
    return e;
}

std::string turn_budget_text(std::int32_t max_turns) {
    return "Session turn budget exhausted (" + std::to_string(max_turns) + ").";
}

ProviderError turn_loop_from_status(const Error& error) { return ProviderError::make(error.message); }

// What one request delivered, acknowledged once the model call succeeded.
struct Delivered {
    std::vector<shell_tool::NoticeAck> tasks;
    std::optional<std::uint64_t> session_sequence;
};

struct RequestParts {
    std::optional<std::string> notices;
    Delivered delivered;
};

RequestParts collect_notices(SessionRun& run) {
    RequestParts parts;
    std::vector<std::string> texts;
    if (auto bg = run.background_notice_text()) {
        texts.push_back(bg->text);
        parts.delivered.tasks = std::move(bg->ack);
    }
    auto& queue = run.notices();
    if (auto session = notices_since(queue, queue.cursor(), false)) {
        texts.push_back(session->first);
        parts.delivered.session_sequence = session->second;
    }
    if (!texts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
        parts.notices = std::move(joined);
    }
    return parts;
}

std::vector<providers::attachment_support::InlineAttachment> to_provider(
    const std::vector<attachments::InlineAttachment>& records) {
    std::vector<providers::attachment_support::InlineAttachment> out;
    out.reserve(records.size());
    for (const auto& r : records) {
        auto a = providers::attachment_support::InlineAttachment::make(r.placeholder, r.path, r.id,
                                                                       r.mime, r.size);
        a.data_prefix = r.data_prefix;
        out.push_back(std::move(a));
    }
    return out;
}

attachments::ProviderCheck provider_check(const std::shared_ptr<providers::ModelClient>& model) {
    return [model](std::string_view name, std::string_view mime) -> Status {
        if (!model) return {};
        auto r = model->check_attachment(name, mime);
        if (!r) return std::unexpected(Error{ErrorKind::Input, r.error().message});
        return {};
    };
}

providers::usage::UsageRecord usage_record(SessionRun& run, std::uint32_t turn,
                                           const providers::ModelResponse& reply,
                                           Clock::duration elapsed) {
    providers::usage::UsageRecord r;
    r.turn = static_cast<std::int32_t>(turn);
    r.provider = run.config().provider_name;
    r.model = run.config().limits.model;
    r.input_tokens = reply.usage.input_tokens;
    r.cached_input_tokens = reply.usage.cached_input_tokens;
    r.output_tokens = reply.usage.output_tokens;
    r.cost = reply.usage.cost;
    r.cost_estimated = reply.usage.cost_estimated;
    r.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    r.subagent = run.is_subagent();
    if (run.config().effort) r.effort = run.config().effort();
    if (run.is_subagent()) r.subagent_session_id = run.id();
    return r;
}

// A reply the server cut short: stored in the journal and the conversation like an answer
// and shown as the round's reply. An error only when storing it failed.
boost::asio::awaitable<std::optional<ProviderError>> keep_partial_answer(std::shared_ptr<SessionRun> run,
                                                                         std::string text, std::string model,
                                                                         std::string note) {
    auto& store = run->store();
    Json message = {{"role", "assistant"}, {"content", text}};
    message["timestamp"] = platform::rfc3339_now();
    message["model"] = std::move(model);
    if (auto r = journal::append_event(store.journal(), "message", message); !r) {
        co_return turn_loop_from_status(r.error());
    }
    events::AgentMessage am;
    am.final = true;
    am.text = std::move(text);
    am.fields = Json{{"model", message["model"]}, {"timestamp", message["timestamp"]}};
    events::SessionEvent shown = std::move(am);
    co_await events::emit(*run->events(), std::move(shown));
    if (auto r = session_files::attach_runtime_note(store, {message}, note); !r) {
        co_return turn_loop_from_status(r.error());
    }
    events::SessionEvent history = events::History{true, run->messages_snapshot(), std::nullopt};
    co_await events::emit(*run->events(), std::move(history));
    co_return std::nullopt;
}

}  // namespace

// ---- Pieces
// --------------------------------------------------------------------------------------

ProviderError time_budget_error(std::optional<std::uint32_t> max_seconds) {
    return stop_error(
        "Session time budget exhausted (" + std::to_string(max_seconds.value_or(0)) + "s).",
        StopReason::TimeLimit);
}

ProviderError cancelled_error() { return ProviderError::make_cancelled(); }

// ---- The loop
// ------------------------------------------------------------------------------------

boost::asio::awaitable<std::expected<std::string, ProviderError>> run_turn_loop(
    std::shared_ptr<SessionRun> run, std::shared_ptr<meter::TimeBudget> budget) {
    const auto& stop = budget->budget_cancel();
    if (stop.is_cancelled()) co_return std::unexpected(cancelled_error());
    const auto& config = run->config();
    const auto& limits = config.limits;
    const auto executor = co_await boost::asio::this_coro::executor;
    auto events = run->events();
    auto& store = run->store();

    std::optional<skills::GoalState> goal;
    if (auto skill = run->current_skill(); skill && skill->name == "goal")
        goal = skills::GoalState{};

    const std::int64_t context_budget =
        limits.context_tokens ? *limits.context_tokens : run_limits::kDefaultContextTokens;

    for (;;) {
        const std::uint32_t turn = budget->next_turn();
        if (limits.max_turns && static_cast<std::int64_t>(turn) > *limits.max_turns) {
            co_return std::unexpected(
                stop_error(turn_budget_text(*limits.max_turns), StopReason::TurnLimit));
        }
        if (stop.is_cancelled()) co_return std::unexpected(cancelled_error());

        // The request.
        RequestParts parts = collect_notices(*run);
        std::optional<std::string> goal_note;
        if (goal && goal->continue_goal) goal_note = skills::goal_round_note(*goal);
        session_files::RequestOptions ro;
        ro.limits = &limits;
        if (config.effort) ro.reasoning_effort = config.effort();
        ro.tool_definition = run->tool()->definition();
        auto build = session_files::build_request_messages(store, ro, *budget->round(), turn,
                                                           parts.notices, goal_note);
        auto compacted =
            session_files::compact_if_needed(store, limits.context_tokens, build.estimate);
        if (!compacted) co_return std::unexpected(turn_loop_from_status(compacted.error()));
        if (*compacted) {
            budget->round()->reset_calibration();
            events::SessionEvent history =
                events::History{false, run->messages_snapshot(), std::nullopt};
            co_await events::emit(*events, std::move(history));
            build = session_files::build_request_messages(store, ro, *budget->round(), turn,
                                                          parts.notices, goal_note);
        }
        if (static_cast<std::int64_t>(build.estimate) > context_budget) {
            co_return std::unexpected(
                stop_error("Session input context budget exhausted.", StopReason::ContextLimit));
        }
        std::vector<providers::attachment_support::InlineAttachment> inlined;
        if (const auto messages = build.request.body.find("messages");
            messages != build.request.body.end() && messages->is_array() && !build.attachment_messages.empty()) {
            const auto check = provider_check(config.model);
            const bool streams = config.model && config.model->streams_attachments();
            std::vector<attachments::InlineAttachment> records;
            auto r = attachments::inline_attachments_at(store.dir(), store.attachment_caches(),
                                                        messages->get_ref<Json::array_t&>(),
                                                        build.attachment_messages, check,
                                                        streams ? &records : nullptr);
            if (!r) co_return std::unexpected(turn_loop_from_status(r.error()));
            if (streams) inlined = to_provider(records);
        }

        // The call's helpers.
        auto activity_flag = std::make_shared<std::atomic<bool>>(false);
        auto runner = run->runner();
        std::function<void()> tool_activity = [activity_flag, runner]() {
            if (!activity_flag->exchange(true) && runner) runner->prewarm();
        };
        const auto call_start = Clock::now();
        auto progress = events::StreamProgress::start(events, executor);
        std::shared_ptr<shell_tool::EarlyCalls> early;
        std::shared_ptr<shell_tool::StreamedCalls> streamed;
        const bool auto_approve = run->auto_approve_enabled();
        if (auto_approve && run->allow_parallel_reads()) {
            early = std::make_shared<shell_tool::EarlyCalls>();
            streamed = std::make_shared<shell_tool::StreamedCalls>(
                run->tool(), early, shell::runner::parallel_read_capacity(), turn);
        }
        providers::StreamCallbacks callbacks;
        callbacks.progress = [tool_activity, progress](std::string_view channel,
                                                       std::string_view delta) {
            if (channel == "calling") tool_activity();
            if (progress) progress->stream_delta(channel, delta);
        };
        callbacks.tool_call = [tool_activity, streamed](const providers::ToolCall& call) {
            shell_tool::streamed_call_hook(tool_activity, streamed.get(), call);
        };
        auto restart = [progress, early]() {
            if (progress) progress->reset();
            if (early && !early->closed()) early->retire_all();
        };
        callbacks.restart = restart;

        // The model call with its retries.
        std::optional<providers::ModelResponse> reply;
        std::optional<ProviderError> failure;
        for (int attempt = 0;; ++attempt) {
            if (stop.is_cancelled()) {
                failure = cancelled_error();
                break;
            }
            restart();
            const std::string call_id = platform::new_uuid_hex();
            execution_log::call_started(run->log(), "model", turn, call_id);
            const auto attempt_start = Clock::now();
            std::expected<providers::ModelResponse, ProviderError> sent =
                std::unexpected(ProviderError::make("The session has no model connection."));
            if (config.model) {
                sent = co_await config.model->send(build.request, inlined, run->identity(), callbacks,
                                                   stop);
            }
            if (sent) {
                execution_log::model_completed(
                    run->log(), turn, call_id, Clock::now() - attempt_start,
                    sent->usage.input_tokens, sent->usage.cached_input_tokens,
                    sent->usage.output_tokens, sent->usage.cost);
                reply = std::move(*sent);
                break;
            }
            const ProviderError& error = sent.error();
            execution_log::provider_error(run->log(), turn, call_id, error.detail);
            std::string status = "failed";
            std::uint8_t level = execution_log::kError;
            if (budget->session_cancel().is_cancelled()) {
                status = "cancelled";
                level = execution_log::kInformation;
            } else if (stop.is_cancelled()) {
                status = "time_limit";
                level = execution_log::kWarning;
            } else if (error.cancelled) {
                status = "cancelled";
                level = execution_log::kInformation;
            }
            execution_log::call_finished(run->log(), level, "model", status, turn, call_id,
                                         Clock::now() - attempt_start, std::nullopt,
                                         status == "failed"
                                             ? std::optional<std::string_view>("SessionError")
                                             : std::nullopt);
            if (error.retryable && attempt < kMaxRetries) {
                const auto delay = std::chrono::seconds(1LL << attempt);
                const auto slept = co_await common::sleep_for(delay, stop);
                if (!slept) {
                    failure = cancelled_error();
                    break;
                }
                continue;
            }
            failure = error;
            break;
        }
        if (progress) progress->close();
        session_files::return_rendered(store, build);
        if (failure) {
            co_await drain_early(early);
            if (failure->partial_answer && !failure->cancelled) {
                // What the model wrote before the server cut it short stays in the
                // conversation and is shown; the round still ends with the error.
                if (auto kept = co_await keep_partial_answer(run, *failure->partial_answer, limits.model,
                                                             build.note)) {
                    co_return std::unexpected(std::move(*kept));
                }
            }
            co_return std::unexpected(std::move(*failure));
        }

        // Usage and acknowledgements.
        if (!parts.delivered.tasks.empty())
            run->tasks()->acknowledge_notices(parts.delivered.tasks);
        if (parts.delivered.session_sequence) {
            acknowledge_session_notices(run->notices(), *parts.delivered.session_sequence);
        }
        meter::CallUsage usage{reply->usage.input_tokens, reply->usage.cached_input_tokens,
                               reply->usage.output_tokens, reply->usage.cost,
                               reply->usage.cost_estimated};
        budget->round()->add_usage(usage);
        const std::int32_t context =
            budget->round()->calibrate_context(reply->usage.input_tokens, build.measure);
        const auto record = usage_record(*run, turn, *reply, Clock::now() - call_start);
        {
            events::TurnUsage tu;
            tu.turn = turn;
            tu.context_estimate = static_cast<std::uint32_t>(std::max(context, 0));
            tu.context_window = static_cast<std::uint32_t>(context_budget);
            tu.round = budget->round();
            tu.usage = providers::usage::usage_record_json(record);
            events::SessionEvent event = std::move(tu);
            co_await events::emit(*events, std::move(event));
        }
        if (config.usage_sink) co_await config.usage_sink->record(record, stop);

        // The reply.
        Json message = std::move(reply->message);
        if (!message.is_object()) message = Json::object();
        const auto tc = message.find("tool_calls");
        const bool has_tools = tc != message.end() && tc->is_array() && !tc->empty();
        if (!has_tools && goal) {
            const auto c = message.find("content");
            const std::string content =
                c != message.end() && c->is_string() ? c->get<std::string>() : std::string();
            message["content"] = skills::goal_round_outcome(*goal, content);
        }
        if (has_tools) {
            if (auto r = session_files::attach_runtime_note(store, {}, build.note); !r) {
                co_await drain_early(early);
                co_return std::unexpected(turn_loop_from_status(r.error()));
            }
        }
        message["timestamp"] = platform::rfc3339_now();
        message["model"] = reply->served_model.value_or(limits.model);
        std::optional<std::string> reasoning = progress ? progress->reasoning_text() : std::nullopt;
        if (auto r = journal::append_event(store.journal(), "message", message); !r) {
            co_await drain_early(early);
            co_return std::unexpected(turn_loop_from_status(r.error()));
        }
        if (reasoning && !text::is_blank(*reasoning)) {
            events::SessionEvent thought = events::AgentThought{*reasoning};
            co_await events::emit(*events, std::move(thought));
        }
        const bool final_reply = !has_tools && (!goal || !goal->continue_goal);
        const auto c = message.find("content");
        const std::string answer =
            c != message.end() && c->is_string() ? c->get<std::string>() : std::string();
        if (!answer.empty()) {
            events::AgentMessage am;
            am.final = final_reply;
            am.text = answer;
            am.fields = Json{{"model", message["model"]}, {"timestamp", message["timestamp"]}};
            events::SessionEvent event = std::move(am);
            co_await events::emit(*events, std::move(event));
        }

        auto round_messages = std::make_shared<transcript::Messages>();
        round_messages->push_back(message);
        std::optional<ProviderError> turn_error;
        if (has_tools) turn_error = co_await run_tool_calls(run, budget, early, *tc, turn, round_messages);

        // End of the turn.
        co_await drain_early(early);
        if (turn_error) co_return std::unexpected(std::move(*turn_error));
        const std::optional<std::string> note =
            has_tools ? std::nullopt : std::optional(build.note);
        if (auto r = session_files::attach_runtime_note(store, *round_messages, note); !r) {
            co_return std::unexpected(turn_loop_from_status(r.error()));
        }
        {
            events::SessionEvent history =
                events::History{true, run->messages_snapshot(), std::nullopt};
            co_await events::emit(*events, std::move(history));
        }
        if (final_reply) co_return answer;
    }
}

}  // namespace brelk::session::agent_loop
