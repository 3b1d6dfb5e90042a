// Applying an agent's messages to its session.
#include "brelk/tov_sessions/runtime_apply.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <limits>
#include <set>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/contracts/acp_methods.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_sessions/acp.hpp"
#include "brelk/tov_sessions/connections.hpp"
#include "brelk/tov_sessions/streamed_reply.hpp"

namespace acp_methods = brelk::contracts::acp_methods;

namespace brelk::sessions::runtime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using common::json::member;

// Upper limit on how far end_round looks back for the reply and the changed files of a round.
constexpr std::int32_t kRoundScanRows = 40;
// Rows are copied in pages of this size, so a long live feed is not held in memory all at once.
constexpr std::int32_t kImportCopyPage = 50;

// The result points into the given object, so it is valid only as long as that object lives
// unchanged. A value of another type is treated like a missing one.
const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
    const std::string* value = string_member(object, key);
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

// The text of an agent's error: its message, followed by the model server's own words when
// the agent passed them on (only a short text without controls is taken).
std::optional<std::string> agent_error_text(const Json& error) {
    const std::string* message = string_member(error, "message");
    if (message == nullptr) return std::nullopt;
    std::string text = *message;
    const Json* data = member(error, "data");
    const std::string* said =
        data != nullptr && data->is_object() ? string_member(*data, "serverMessage") : nullptr;
    if (said != nullptr && !said->empty() && said->size() <= 1200 &&
        !common::text::has_control(*said)) {
        text += " The server said: " + *said;
    }
    return text;
}

// Only a JSON true counts; 1, "true" and a missing member are all false.
bool is_true(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Reads whole numbers only; 3.0 and "3" give nothing. JSON stores large values as unsigned, so one
// above the signed range is capped instead of turning negative: 9223372036854775808 becomes
// 9223372036854775807.
std::optional<std::int64_t> integer_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(u, std::numeric_limits<std::int64_t>::max()));
    }
    return value->get<std::int64_t>();
}

// A positive integer member, else 0.
std::int64_t positive(const Json& object, std::string_view key) {
    const auto value = integer_member(object, key);
    return value && *value > 0 ? *value : 0;
}

// Saturates where a plain cast could wrap: 3000000000 becomes 2147483647.
std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// What the message leaves to do once the session is unlocked.
struct Followups {
    // Empty for a progress message, which sets live_progress instead; every other message leaves a
    // full copy here.
    std::optional<tov::SessionView> view;
    bool live_progress = false;
    // Copied under the lock, so publishing follows the state the message was applied in.
    bool muted = false;
    std::vector<UsageEvent> usage;
    std::optional<SessionErrorReport> error_report;
    // Id of the question to answer without asking the user.
    std::optional<std::string> auto_answer;
    bool next_message = false;
    std::optional<RoundOutcome> outcome;
    std::optional<CompletedRound> completed;
    // The feed whose round ended: its rows commit once the end is published, without the
    // session's lock, so that a read of the feed meanwhile waits on neither.
    std::shared_ptr<feed_db::FeedDb> release_feed;
};

// A round ended by a state update: its stop reason and error object.
struct RoundEnd {
    // Copied, while the error below is a pointer into the message. Both are used only during
    // run(), when the message is still alive.
    std::string stop_reason;
    const Json* error = nullptr;
};

// Applies one message while the caller holds the session's lock. It changes the session and the
// view in place and collects in out_ whatever has to wait until the lock is gone. An instance
// serves a single message, since its fields are filled along the way and never reset.
class Applier {
  public:
    Applier(const SessionHandle& handle, Session& session, const Json& message)
        : env_(handle.environment()), session_(session), view_(session.view), message_(message) {}

    Followups run();

  private:
    void echo_of_in_flight(const Json& update);
    void session_update(const Json& update);
    void model_progress(const Json& update);
    void background_task(const Json& update);
    void state_update(const Json& update);
    void usage_update(const Json& update);
    void usage_event(const Json& turn);
    void feed_update(const Json& update);
    void permission_request(const Json& params);
    void cancel_request(const Json& params);
    void complete_import();
    void end_round();

    const SessionEnvironment& env_;
    Session& session_;
    tov::SessionView& view_;
    const Json& message_;

    // Stays empty when the message has no string method, as with a response; no branch of run()
    // matches then. The kind below works the same way.
    std::string method_;
    std::string kind_;
    // The three echo fields are set only when the update is recognised as the echo of the
    // in-flight message, and feed_update reads them later in the same run.
    std::optional<feed_db::HookDetails> echo_hook_;
    bool echo_scheduled_ = false;
    std::optional<std::string> echo_key_;  // of the in-flight message the update echoes
    bool already_in_feed_ = false;
    // Set by state_update and acted on by run() afterwards, so the end row and the new state are
    // in place before the round is closed.
    std::optional<RoundEnd> round_end_;
    Followups out_;
};

// Order matters: the echo is matched first, then the handler runs, then a finished round is
// closed, and the view is copied last so that it contains all of those changes.
Followups Applier::run() {
    session_.last_agent_message = std::chrono::steady_clock::now();
    session_.last_agent_message_utc = utc_now();
    if (const std::string* method = string_member(message_, "method")) method_ = *method;
    const Json* params = member(message_, "params");
    const Json* update = params != nullptr ? member(*params, "update") : nullptr;
    if (update != nullptr) {
        if (const std::string* kind = string_member(*update, "sessionUpdate")) kind_ = *kind;
    }
    if (kind_ == "user_message" && update != nullptr) echo_of_in_flight(*update);
    // True for a message end_round offered for retry, whose row already exists. Taken now because
    // end_round may clear the in-flight message.
    already_in_feed_ = session_.in_flight && session_.in_flight->already_in_feed;
    // A round is open from the prompt on, not only once the agent reports running: its
    // first rows (the echo of the message, the title) go through the kept connection
    // too, instead of a connection, a commit and a checkpoint of their own each.
    if (!session_.history_import && session_.in_flight && !view_.error && session_.feed)
        session_.feed->set_keep_open(true);

    if (method_ == acp_methods::session_update && update != nullptr && update->is_object()) {
        session_update(*update);
    } else if (method_ == acp_methods::session_request_permission && params != nullptr) {
        permission_request(*params);
    } else if (method_ == "$/cancel_request" && params != nullptr) {
        cancel_request(*params);
    }

    // While a history import is still running, neither a round end nor the kept connection applies
    // to the live feed.
    if (!session_.history_import) {
        if (round_end_) {
            end_round();
        } else if (view_.state == tov::session_state::running && session_.feed) {
            session_.feed->set_keep_open(true);
        }
    }
    // Takes the events and leaves an empty list, so none is reported twice.
    out_.usage = std::exchange(session_.pending_usage_events, {});
    // The host's check can withdraw "allow always" from this question. If it is permitted and both
    // the session and the question have it, the question is answered automatically. Without a
    // check function it counts as permitted.
    if (method_ == acp_methods::session_request_permission && view_.question) {
        const bool allowed = !env_.allow_always_check || env_.allow_always_check(view_);
        if (!allowed) {
            view_.question->allow_always = false;
        } else if (view_.allow_always && view_.question->allow_always && !out_.auto_answer) {
            out_.auto_answer = view_.question->id;
        }
    }
    // Progress can arrive very often, so it only raises a flag and spares the copy of the whole
    // view.
    if (kind_ == "model_progress") {
        out_.live_progress = true;
    } else {
        out_.view = view_;
    }
    out_.muted = session_.publishing_muted;
    return std::move(out_);
}

// Recognises the agent's echo of the message that was just sent, and notes its hook, schedule flag
// and key for feed_update. For any other message it changes nothing.
void Applier::echo_of_in_flight(const Json& update) {
    const std::string* message_id = string_member(update, "messageId");
    if (message_id == nullptr || !view_.agent_id || !session_.in_flight) return;
    tov::PendingMessage& in_flight = *session_.in_flight;
    // The expected id is built from the agent's id and the message's key. A user message with
    // another id is left to become an ordinary row.
    if (tov::local::join_colon(*view_.agent_id, in_flight.key) != *message_id) return;
    if (in_flight.hook_name && !in_flight.hook_name->empty())
        echo_hook_ = feed_db::HookDetails{*in_flight.hook_name, in_flight.hook_iteration,
                                          in_flight.hook_max_iterations};
    echo_scheduled_ = in_flight.scheduled;
    echo_key_ = in_flight.key;
    if (!session_.in_flight_requests.empty()) session_.remove_queued_by_key(in_flight.key);
    in_flight.attachments.clear();
    // The agent's id for the message is kept, and end_round carries it over into a retry.
    in_flight.source_message_id = *message_id;
}

void Applier::session_update(const Json& update) {
    // During an import every update except the closing one becomes a row of the import. Even a
    // state or usage update stops here, so replayed history cannot change the live state or the
    // totals.
    if (session_.history_import) {
        if (kind_ == "replay_complete") {
            complete_import();
        } else {
            auto& import = *session_.history_import;
            // No time is passed for replayed rows, in contrast to live ones, which get the current
            // time.
            feed_db::row_from_update(import.rows, import.feed, update, std::nullopt, false,
                                     std::nullopt);
        }
        return;
    }
    if (kind_ == "model_progress") {
        model_progress(update);
    } else if (kind_ == "background_task") {
        background_task(update);
    } else if (kind_ == "state_update") {
        state_update(update);
    } else if (kind_ == "usage_update") {
        usage_update(update);
    } else if (kind_ == "session_info_update") {
        // An agent's title is taken only while the session uses agent titles; otherwise the update
        // has no effect.
        if (const std::string* title = string_member(update, "title");
            title != nullptr && view_.uses_agent_title())
            view_.title = *title;
    } else {
        feed_update(update);
    }
}

void Applier::model_progress(const Json& update) {
    const std::string* phase = string_member(update, "phase");
    // A missing or empty phase means that progress has ended, so the live fields are cleared.
    if (phase == nullptr || phase->empty()) {
        session_.clear_live();
        return;
    }
    view_.live_phase = *phase;
    view_.live_text = optional_string(update, "text");
    view_.live_reply = optional_string(update, "reply");
    // Blank or unchanged text is skipped. Each new text replaces the whole streamed reply and is
    // written to disk, so this condition also avoids needless writes.
    if (view_.live_reply && !common::text::is_blank(*view_.live_reply) &&
        *view_.live_reply != session_.streamed_reply) {
        session_.streamed_reply = *view_.live_reply;
        // Kept on disk as it streams: a host that dies mid-round finds it when it starts again.
        streamed_reply::save(session_.folder, session_.streamed_reply);
    }
    view_.live_chars =
        clamp32(static_cast<std::int64_t>(static_cast<std::uint32_t>(positive(update, "chars"))));
}

void Applier::background_task(const Json& update) {
    const std::string* id = string_member(update, "taskId");
    if (id == nullptr) return;
    // The old entry is removed in any case. An active task is then added again with its current
    // command, which keeps ids unique and moves the task to the end; an inactive one is simply
    // gone. Without a command the id is shown.
    std::erase_if(view_.background_tasks, [&](const tov::SessionTask& t) { return t.id == *id; });
    if (is_true(update, "active"))
        view_.background_tasks.push_back({*id, optional_string(update, "command").value_or(*id)});
}

// Adopts the new state and clears what no longer fits it. Only idle together with a stop reason
// ends a round; idle alone just changes the view. The actual closing is left to end_round through
// round_end_.
void Applier::state_update(const Json& update) {
    if (const std::string* state = string_member(update, "state")) view_.state = *state;
    // Each of these three tests looks at the resulting state, so fields are also tidied when the
    // update itself names no state.
    if (view_.state == tov::session_state::idle) view_.current_task.reset();
    if (view_.state != tov::session_state::running) session_.clear_live();
    if (view_.state != tov::session_state::requires_action) view_.question.reset();
    const std::string* stop = string_member(update, "stopReason");
    if (view_.state != tov::session_state::idle || stop == nullptr) return;

    // What the model had written of a reply when the round was cancelled stays readable,
    // followed by the round's end.
    if (!session_.streamed_reply.empty()) streamed_reply::remove(session_.folder);
    // The exchange empties the streamed reply for every stop reason, so it cannot leak into the
    // next round. It becomes a row only after "cancelled", and before the end row is added, which
    // keeps the order readable.
    if (std::string partial = std::exchange(session_.streamed_reply, {});
        *stop == "cancelled" && !partial.empty() && session_.feed) {
        FeedRow reply = FeedRow::make(tov::row_kind::agent, std::move(partial));
        if (view_.choice) reply.model = view_.choice->model;
        reply.timestamp = utc_now();
        session_.feed->append(std::move(reply));
    }
    const Json* error = member(update, "error");
    if (error != nullptr && !error->is_object()) error = nullptr;
    const std::optional<std::string> error_message =
        error != nullptr ? agent_error_text(*error) : std::nullopt;
    // The end row shows the error text if there is one and otherwise the stop reason, while the
    // reason itself is always passed separately.
    const std::int32_t row =
        session_.add_feed_row("end", error_message ? *error_message : *stop, *stop);
    view_.finished = tov::Attention{view_.project, view_.id,     row,         *stop,
                                    std::nullopt,  std::nullopt, std::nullopt};
    round_end_ = RoundEnd{*stop, error};
}

// Three independent parts: the turn's tokens are added to running totals, the context figures
// replace earlier ones, and the cost is recomputed. A missing part leaves its figures alone.
void Applier::usage_update(const Json& update) {
    if (const Json* turn = member(update, "turn"); turn != nullptr && turn->is_object()) {
        const std::int64_t input = positive(*turn, "inputTokens");
        const std::int64_t cached = positive(*turn, "cachedInputTokens");
        const std::int64_t output = positive(*turn, "outputTokens");
        view_.usage_input_tokens += input;
        view_.usage_cached_input_tokens += cached;
        view_.usage_output_tokens += output;
        view_.usage_turns += 1;
        // Counts turns that used the cache at all, not how many tokens came from it.
        if (cached > 0) view_.usage_cache_hit_turns += 1;
        if (session_.usage_observer) usage_event(*turn);
    }
    // One number is used in two ways. After 1000 and then 1500, context_used is 1500, but the
    // estimate has grown by 2500.
    if (const auto used = integer_member(update, "used")) {
        view_.context_used = clamp32(*used);
        view_.observed_input_estimate += *used;
    }
    if (const auto size = integer_member(update, "size")) view_.context_size = clamp32(*size);
    if (const Json* cost = member(update, "cost"); cost != nullptr && cost->is_object()) {
        CostState& c = session_.cost;
        // The amount is the agent's own running total, so it replaces the previous one. With a
        // base of 1.25, amounts of 0.50 and then 0.75 give 1.75 and then 2.00. Without any amount
        // the base alone is shown.
        if (const Json* amount = member(*cost, "amount");
            amount != nullptr && amount->is_number()) {
            c.current = amount->get<double>();
        } else {
            // This flag and the estimated one are only ever raised here, so one update without a
            // usable amount marks the total from then on.
            c.unknown = true;
        }
        if (is_true(*cost, "estimated")) c.estimated = true;
        view_.unknown_cost = c.unknown;
        view_.estimated_cost = c.estimated;
        // The view carries the amount as a decimal: the sum's shortest text.
        const std::optional<double> total =
            c.current ? std::optional(c.base.value_or(0.0) + *c.current) : c.base;
        view_.cost = total ? tov::codec::Decimal::from_double(*total) : std::nullopt;
    }
}

// Builds a usage event from one turn, filling gaps from the session's choice. It is queued, not
// reported, because observers are called only after the lock is released.
void Applier::usage_event(const Json& turn) {
    const bool subagent = is_true(turn, "subagent");
    // The connection the agent runs on, by its name; the choice names it the same way only
    // when it was made on the desktop.
    std::string connection =
        session_.bound_options ? session_.bound_options->access.name : std::string();
    if (common::text::is_blank(connection) && view_.choice) connection = view_.choice->provider;
    UsageEvent event;
    event.provider = connections::usage_connection(
        subagent, optional_string(turn, "provider").value_or(""), connection);
    // The turn's own model comes first, then the chosen one. If both are missing or blank the
    // event is dropped, since usage without a model cannot be assigned.
    if (const std::string* model = string_member(turn, "model")) {
        event.model = *model;
    } else if (view_.choice) {
        event.model = view_.choice->model;
    }
    if (common::text::is_blank(event.model)) return;
    if (const std::string* effort = string_member(turn, "effort")) {
        // A subagent's missing effort is not filled from the choice, which describes the main
        // agent.
        event.effort = *effort;
    } else if (!subagent && view_.choice) {
        event.effort = view_.choice->effort;
    }
    if (const Json* complete = member(turn, "tokensComplete");
        complete != nullptr && complete->is_boolean()) {
        event.tokens_complete = complete->get<bool>();
    } else {
        // Without an explicit flag the counts are complete only if both members are present, so a
        // reported 0 counts as known while an absent number does not.
        event.tokens_complete = turn.contains("inputTokens") && turn.contains("outputTokens");
    }
    if (subagent) {
        event.source = "subagent";
    } else if (view_.flow_path && !view_.flow_path->empty()) {
        event.source = "flow_session";
    } else {
        event.source = "session";
    }
    if (const Json* cost = member(turn, "cost"); cost != nullptr && cost->is_number())
        event.cost_usd = cost->get<double>();
    event.input_tokens = positive(turn, "inputTokens");
    event.cached_input_tokens = positive(turn, "cachedInputTokens");
    event.output_tokens = positive(turn, "outputTokens");
    event.elapsed_ms = positive(turn, "elapsedMs");
    const auto number = integer_member(turn, "turn");
    // A missing, zero or negative turn number becomes 1, and 3 stays 3.
    event.turn = number && *number > 1 ? clamp32(*number) : 1;
    event.timestamp = utc_now();
    event.project = view_.project;
    event.session_id = view_.id;
    session_.pending_usage_events.push_back(std::move(event));
}

// Turns an update into feed rows and then brings the view's counters in line with the feed. Kinds
// without a handler of their own in session_update end here.
void Applier::feed_update(const Json& update) {
    static constexpr std::string_view kLiveClearing[] = {
        "agent_message", "agent_thought", "tool_call", "tool_call_update", "user_message"};
    // These kinds bring finished content that replaces the live preview, so the streamed text and
    // its file are dropped. An update that only delivers diffs is excepted, because a reply may
    // still be streaming then.
    if (std::ranges::find(kLiveClearing, kind_) != std::end(kLiveClearing) &&
        !is_true(update, "diffsOnly")) {
        session_.clear_live();
        if (!session_.streamed_reply.empty()) streamed_reply::remove(session_.folder);
        session_.streamed_reply.clear();
    }
    if (kind_ == "user_message") {
        view_.current_task = acp::content_text(update);
        view_.has_history = true;
        view_.state = tov::session_state::running;
        // The task, history flag and state are still updated for a repeated message, but a second
        // row for the same text is not written.
        if (already_in_feed_) return;
    }
    if (!session_.feed) return;
    const auto timestamp = feed_db::row_from_update(session_.rows, *session_.feed, update,
                                                    utc_now(), echo_scheduled_, echo_hook_);
    // Only an update that yields a timestamp moves the time of the last message.
    if (timestamp) view_.last_message_utc = *timestamp;
    // The user's message is committed at once: the session's record stops listing it as
    // queued when it is published, and a host killed after that must still hold its row.
    if (kind_ == "user_message") session_.feed->flush();
    // Read after the row is in, so the count and revision that are published include it.
    view_.count = session_.feed->next_index();
    view_.feed_revision = static_cast<std::int64_t>(session_.feed->revision());
    // Runs after the row exists and only for the recognised echo. If no echo comes, end_round
    // concludes the feedback without a key.
    if (kind_ == "user_message" && echo_key_) session_.conclude_hook_feedback(*echo_key_);
}

// Records a permission question as a feed row and in the view, and puts the session into
// requires_action. Without a string id or a subject object it does nothing, since the answer could
// not be matched to a request.
void Applier::permission_request(const Json& params) {
    const std::string* id = string_member(message_, "id");
    const Json* subject = member(params, "subject");
    if (id == nullptr || subject == nullptr || !subject->is_object()) return;
    session_.clear_live();
    const std::string command = optional_string(*subject, "command").value_or("");
    // Without a directory the question shows the project's path.
    const std::string directory = optional_string(*subject, "cwd").value_or(view_.project);
    const std::optional<std::string> description = optional_string(params, "description");
    const std::optional<std::string> policy_reason = optional_string(params, "policyReason");

    // An explicit boolean decides first, then the list of options, and without either it is
    // allowed. So allowAlways false wins even if the options contain "allow-always", and an empty
    // list gives false.
    bool allow_always = true;
    if (const Json* flag = member(params, "allowAlways"); flag != nullptr && flag->is_boolean()) {
        allow_always = flag->get<bool>();
    } else if (const Json* options = member(params, "options");
               options != nullptr && options->is_array()) {
        allow_always = std::ranges::any_of(*options, [](const Json& option) {
            const std::string* option_id = string_member(option, "optionId");
            return option_id != nullptr && *option_id == "allow-always";
        });
    }

    // Blank texts count as missing, so the separator appears only between two real texts.
    const bool has_reason = policy_reason && !common::text::is_blank(*policy_reason);
    const bool has_description = description && !common::text::is_blank(*description);
    std::string reason_line;
    if (has_reason && has_description) {
        reason_line = *policy_reason + " \u00B7 " + *description;
    } else if (has_reason) {
        reason_line = *policy_reason;
    } else if (has_description) {
        reason_line = *description;
    }
    // The row's text is the command, the directory and the reason, joined by line breaks. Without
    // a reason it ends in a line break, so the last part is still there but empty.
    const std::int32_t row =
        session_.add_feed_row("permission", command + "\n" + directory + "\n" + reason_line);
    view_.question = tov::Permission{*id, command,       directory,   description.value_or(""),
                                     row, policy_reason, allow_always};
    view_.state = tov::session_state::requires_action;
}

// Withdraws a question only if its id matches the open one. A late cancel for a question already
// answered finds nothing and changes nothing.
void Applier::cancel_request(const Json& params) {
    const std::string* request_id = string_member(params, "requestId");
    if (request_id == nullptr || !view_.question || view_.question->id != *request_id) return;
    // Copied so that the row's data does not depend on the view while its status is being set.
    const tov::Permission question = *view_.question;
    session_.set_row_status(question, "withdrawn");
    view_.question.reset();
}

// Renames replaying/ to imported/; an earlier import in imported/ is swapped
// out in the same step and then deleted.
void move_import_into_place(const fs::path& replaying, const fs::path& imported) {
    // The flag makes the rename fail with EEXIST instead of replacing an earlier import, which is
    // then handled by the exchange below.
    if (::renameat2(AT_FDCWD, replaying.c_str(), AT_FDCWD, imported.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EEXIST) return;
    if (::renameat2(AT_FDCWD, replaying.c_str(), AT_FDCWD, imported.c_str(), RENAME_EXCHANGE) != 0)
        return;
    // After the exchange the old import is in the replaying folder, so this deletes the old files
    // and not the new ones.
    feed_db::remove_feed_files(replaying);
}

// Ends an import: live rows are appended behind the history, the files are closed, the folder is
// moved into place, and the session switches to the feed opened there. Closing before moving and
// opening after it is what keeps the feed tied to its final path.
void Applier::complete_import() {
    // Taken out and reset first, so the next update is treated as a live one.
    HistoryImport import = std::move(*session_.history_import);
    session_.history_import.reset();
    // The revision readers have seen so far, noted before the feed is replaced. Without a feed the
    // view's number is used, with a negative one taken as 0.
    const auto replaced =
        session_.feed ? session_.feed->revision()
                      : static_cast<std::uint64_t>(std::max<std::int64_t>(view_.feed_revision, 0));
    if (session_.feed) {
        const std::int32_t live_rows = session_.feed->next_index();
        // Copies page by page: 120 live rows are read at 0, 50 and 100. They are appended after
        // the replayed rows, so their indexes move up by the length of the history.
        for (std::int32_t start = 0; start < live_rows; start += kImportCopyPage) {
            for (FeedRow& row : session_.feed->read_rows(start, kImportCopyPage))
                import.feed.append(std::move(row));
        }
    }
    (void)import.feed.commit();
    { const HistoryImport closed = std::move(import); }
    // The session's old feed lets go of its files before folders are swapped, since it may itself
    // have been opened from the imported folder.
    if (session_.feed) session_.feed->release();

    const fs::path imported = session_.folder / Session::kImportedDir;
    move_import_into_place(session_.folder / Session::kReplayingDir, imported);
    auto opened = feed_db::FeedDb::open(imported, false);
    session_.feed = std::move(opened.feed);
    // The live rows moved behind the history: a window that showed them reads every row again.
    session_.feed->take_over(replaced);
    // The row state was built against the feed just replaced, so live updates start with a fresh
    // one.
    session_.rows = {};
    view_.count = session_.feed->next_index();
    view_.feed_revision = static_cast<std::int64_t>(session_.feed->revision());
    view_.last_message_utc = opened.last_message_time;
    // Cleared only now, so a start that breaks off earlier asks for the replay again.
    view_.needs_replay = false;
}

// Closes the round that state_update reported: works out the outcome, gathers the reply and
// changed files, lets a hook take over, prepares a retry after an error, and only then clears the
// in-flight message. The retry is built from that message, so clearing it sooner would lose it.
void Applier::end_round() {
    const RoundEnd& end = *round_end_;
    session_.prompt_in_flight = false;
    session_.conclude_hook_feedback(std::nullopt);  // the round ended without the echo
    std::optional<std::string> message;
    // Any stop reason other than "error" and "cancelled" counts as success.
    std::string status = "succeeded";
    if (end.stop_reason == "error") {
        status = "failed";
        const std::optional<std::string> text =
            end.error != nullptr ? agent_error_text(*end.error) : std::nullopt;
        message = text ? *text : std::string("Agent turn failed.");
    } else if (end.stop_reason == "cancelled") {
        status = "cancelled";
    }
    // Read before the outcome is taken, so it shows whether one was still owed when the round
    // ended.
    const bool outcome_pending = session_.round_outcome_pending;
    out_.outcome = session_.take_round_outcome(status, message);

    CompletedRound round;
    std::set<std::string> changed;
    const std::int32_t rows = session_.feed ? session_.feed->next_index() : 0;
    if (rows > 0) {
        round.round_row = rows - 1;
        // With 100 rows this reads 60 to 99; with 12 it starts at 0 and reads them all. Changes
        // further back than the limit are not collected.
        const std::int32_t from = std::max(rows - kRoundScanRows, 0);
        auto tail = session_.feed->read_rows(from, rows - from);
        // Walking backwards makes the first agent row met the final reply, and the user's row
        // marks where the round began.
        for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
            const FeedRow& row = *it;
            if (row.kind == tov::row_kind::user) break;
            if (row.kind == tov::row_kind::agent) {
                if (!round.reply) round.reply = row.text;
                if (row.round_changes) {
                    // Paths come from three places: net changes, the files of single commands, and
                    // tool rows. The set removes duplicates and sorts them.
                    for (const auto& change : row.round_changes->net) changed.insert(change.path);
                    for (const auto& command : row.round_changes->commands)
                        for (const auto& change : command.files) changed.insert(change.path);
                }
            } else if (row.kind == tov::row_kind::tool && row.changes) {
                for (const auto& change : *row.changes) changed.insert(change.path);
            }
        }
    }
    // Copied before a hook changes the view, so observers of the finished round see it as it ended
    // and not as running_hook.
    round.view = view_;
    round.status = status;
    round.changed_files.assign(changed.begin(), changed.end());
    round.start = session_.round_start;
    round.outcome_pending = outcome_pending;

    bool hook_started = false;
    // A hook is considered only when no message is waiting, so the user's queued messages go ahead
    // of it.
    if (view_.pending.empty() && env_.hook_resolver) {
        if (auto plan = env_.hook_resolver(round)) {
            hook_started = true;
            // Each run gets a number of its own, which tells it apart from earlier hook runs of
            // the session.
            ++session_.hook_generation;
            plan->run_number = session_.hook_generation;
            view_.state = tov::session_state::running_hook;
            // With a hook taking over, the session is not shown as finished yet.
            view_.finished.reset();
            view_.active_hook_name = plan->hook_name;
            view_.active_hook_iteration = plan->iteration;
            view_.active_hook_max_iterations = plan->max_iterations;
            round.hook_plan = std::move(plan);
        }
    }
    session_.round_start.previous_head.reset();
    // The prompt is kept while a hook runs, since the work started by it is not over.
    if (!hook_started) session_.round_start.user_prompt.reset();

    if (end.stop_reason == "error") {
        std::optional<tov::PendingMessage> retry;
        if (session_.in_flight) {
            const tov::PendingMessage& sent = *session_.in_flight;
            tov::PendingMessage again;
            again.key = platform::new_uuid_hex();
            // A new key gives the retry an identity of its own when its echo is matched, while the
            // remaining fields carry over the original message.
            again.text = sent.text;
            again.attachments = sent.attachments;
            again.system_instruction = sent.system_instruction;
            again.is_continuation = sent.is_continuation;
            again.scheduled = false;
            // The failed round already put the message in the feed, so its echo must not add it a
            // second time.
            again.already_in_feed = true;
            again.source_message_id = sent.source_message_id;
            again.hook_id = sent.hook_id;
            again.hook_name = sent.hook_name;
            again.hook_iteration = sent.hook_iteration;
            again.hook_max_iterations = sent.hook_max_iterations;
            again.hook_chain_id = sent.hook_chain_id;
            retry = std::move(again);
        }
        // Only the integer -32000 marks a failed connection; the same digits as a string do not.
        const Json* code = end.error != nullptr ? member(*end.error, "code") : nullptr;
        const bool connection_failure =
            code != nullptr && code->is_number_integer() && code->get<std::int64_t>() == -32000;
        out_.error_report = session_.record_failed_round(std::move(retry), connection_failure);
    }
    session_.in_flight.reset();
    out_.release_feed = session_.feed;
    // Asked after the in-flight message is cleared. A hook that was started holds the next message
    // back.
    out_.next_message = !hook_started && session_.has_next_message();
    out_.completed = std::move(round);
}

}  // namespace

// Entry point for each message from the child. The message is applied under the lock, and
// everything that calls out of the session happens after it, so an observer can lock the session
// itself without blocking on this call.
void apply_agent_message(const SessionHandle& handle, std::uint64_t generation,
                         const Json& message) {
    const SessionEnvironment& env = handle.environment();
    Followups after;
    {
        auto session = handle.lock();
        // Drops messages from a child that has been replaced or failed, and everything once the
        // host is stopping. The check sits under the lock, so the generation cannot change before
        // the message is applied.
        if (session->agent_generation != generation || env.stop.is_cancelled()) return;
        after = Applier(handle, *session, message).run();
    }
    // Usage and error reports come before the view is published, and the next message starts only
    // after it, so the end of a round is published before the next one begins.
    for (const UsageEvent& event : after.usage)
        if (env.usage_observer) env.usage_observer(event);
    if (after.error_report && env.error_observer) env.error_observer(*after.error_report);
    if (after.view) {
        publish_view(env, std::move(*after.view), after.muted);
    } else if (after.live_progress && !after.muted && !env.stop.is_cancelled()) {
        // The light observer is preferred for progress; without one a full snapshot is published
        // instead.
        if (env.live_observer) {
            env.live_observer();
        } else {
            publish_view(env, snapshot_view(handle), false);
        }
    }
    if (after.release_feed) after.release_feed->release();
    if (after.auto_answer && env.start_auto_answer)
        env.start_auto_answer(handle, std::move(*after.auto_answer));
    if (after.next_message && env.start_next_message) env.start_next_message(handle);
    // Checked again because the host may have begun to stop during the calls above; the round
    // observers are then left out.
    if (env.stop.is_cancelled()) return;
    if (after.outcome && env.round_observer) env.round_observer(*after.outcome);
    if (after.completed && env.completed_round_observer)
        env.completed_round_observer(*after.completed);
}

// Called when the child goes quiet, to write out rows that are still held back. The same
// generation check keeps an old child's idle callback away from the feed of a newer one.
void flush_agent_rows(const SessionHandle& handle, std::uint64_t generation) {
    const auto session = handle.lock();
    if (session->agent_generation == generation && session->feed) session->feed->flush();
}

}  // namespace brelk::sessions::runtime
