/*
 * Turns what the model said into journal records and session events. Both coroutines write the
 * message to the journal before they emit the event that shows it, so a failed write ends the step
 * with an error and that text is not shown. The time and model are set on the message first, and
 * the event's fields copy those same two values.
 */
#include "turn_reply.hpp"

#include "brelk/platform/clock.hpp"
#include "text.hpp"
#include "turn_errors.hpp"

namespace brelk::session::agent_loop {
namespace {

using Json = nlohmann::json;

// A missing key and a value that is not a string, such as null content beside tool calls, both
// give an empty string instead of an exception.
std::string string_member(const Json& message, const char* key) {
    const auto c = message.find(key);
    return c != message.end() && c->is_string() ? c->get<std::string>() : std::string();
}

}  // namespace

boost::asio::awaitable<std::expected<TurnReply, ProviderError>> record_reply(
    SessionRun& run, providers::ModelResponse reply, std::optional<skills::GoalState>& goal,
    const std::string& note, std::shared_ptr<events::StreamProgress> progress) {
    auto& store = run.store();
    const auto& events = run.events();
    TurnReply out;
    Json& message = out.message;
    message = std::move(reply.message);
    // The keyed writes below would throw on a string or an array, so anything but an object is
    // replaced by an empty object.
    if (!message.is_object()) message = Json::object();
    const auto tc = message.find("tool_calls");
    out.has_tools = tc != message.end() && tc->is_array() && !tc->empty();
    if (!out.has_tools && goal) {
        // Done before the append, so the stored content, the returned answer and the shown event
        // all carry the same text.
        message["content"] = skills::goal_round_outcome(*goal, string_member(message, "content"));
    }
    if (out.has_tools) {
        // Attached before the reply is appended; when this fails, the reply itself is not
        // journaled.
        if (auto r = session_files::attach_runtime_note(store, {}, note); !r) {
            co_return std::unexpected(turn_loop_from_status(r.error()));
        }
    }
    message["timestamp"] = platform::rfc3339_now();
    message["model"] = reply.served_model.value_or(run.config().limits.model);
    std::optional<std::string> reasoning = progress ? progress->reasoning_text() : std::nullopt;
    if (auto r = journal::append_event(store.journal(), "message", message); !r) {
        co_return std::unexpected(turn_loop_from_status(r.error()));
    }
    if (reasoning && !text::is_blank(*reasoning)) {
        events::SessionEvent thought = events::AgentThought{*reasoning};
        co_await events::emit(*events, std::move(thought));
    }
    // With a goal, a reply without tools is final only once continue_goal is off; a reply with
    // tool calls is not final.
    out.final_reply = !out.has_tools && (!goal || !goal->continue_goal);
    out.answer = string_member(message, "content");
    if (!out.answer.empty()) {
        events::AgentMessage am;
        am.final = out.final_reply;
        am.text = out.answer;
        am.fields = Json{{"model", message["model"]}, {"timestamp", message["timestamp"]}};
        events::SessionEvent event = std::move(am);
        co_await events::emit(*events, std::move(event));
    }
    co_return out;
}

boost::asio::awaitable<std::optional<ProviderError>> keep_partial_answer(
    std::shared_ptr<SessionRun> run, std::string text, std::string model, std::string note) {
    auto& store = run->store();
    Json message = {{"role", "assistant"}, {"content", text}};
    message["timestamp"] = platform::rfc3339_now();
    message["model"] = std::move(model);
    if (auto r = journal::append_event(store.journal(), "message", message); !r) {
        co_return turn_loop_from_status(r.error());
    }
    events::AgentMessage am;
    am.final = true;
    // The JSON message took its own copy of the text above, so this move leaves the stored content
    // whole.
    am.text = std::move(text);
    am.fields = Json{{"model", message["model"]}, {"timestamp", message["timestamp"]}};
    events::SessionEvent shown = std::move(am);
    co_await events::emit(*run->events(), std::move(shown));
    // The note comes last here, so an error from it leaves the answer already journaled and shown.
    if (auto r = session_files::attach_runtime_note(store, {message}, note); !r) {
        co_return turn_loop_from_status(r.error());
    }
    events::SessionEvent history = events::History{true, run->messages_snapshot(), std::nullopt};
    co_await events::emit(*run->events(), std::move(history));
    co_return std::nullopt;
}

}  // namespace brelk::session::agent_loop
