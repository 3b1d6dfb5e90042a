#pragma once

// The model's reply of one turn as the conversation keeps it: stored in the journal and
// shown as a thought and a message.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "brelk/session/agent_loop.hpp"

namespace brelk::session::agent_loop {

struct TurnReply {
    nlohmann::json message;    // the assistant message as stored, with "timestamp" and "model"
    bool has_tools = false;    // it asks for tool calls
    bool final_reply = false;  // it ends the round
    std::string answer;        // its text content
};

// Records the reply: a goal round's outcome goes into its content, the runtime note `note`
// goes ahead of its tool calls, and the streamed reasoning in `progress` (if any) is shown.
boost::asio::awaitable<std::expected<TurnReply, ProviderError>> record_reply(
    SessionRun& run, providers::ModelResponse reply, std::optional<skills::GoalState>& goal,
    const std::string& note, std::shared_ptr<events::StreamProgress> progress);

// A reply the server cut short: stored in the journal and the conversation like an answer
// and shown as the round's reply. An error only when storing it failed.
boost::asio::awaitable<std::optional<ProviderError>> keep_partial_answer(
    std::shared_ptr<SessionRun> run, std::string text, std::string model, std::string note);

}  // namespace brelk::session::agent_loop
