#pragma once

// The request of one turn: the notices due, the conversation's messages (compacted when
// they fill the context) and the attachments inlined into them.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "brelk/session/agent_loop.hpp"

namespace brelk::session::agent_loop {

// What one request delivered, acknowledged once the model call succeeded.
struct Delivered {
    std::vector<shell_tool::NoticeAck> tasks;
    std::optional<std::uint64_t> session_sequence;
};

struct TurnRequest {
    session_files::RequestBuild build;
    std::vector<providers::attachment_support::InlineAttachment>
        inlined;  // when the model streams them
    Delivered delivered;
};

// Builds the request of `turn`. When its estimate passes the context limit the
// conversation is compacted first and the shortened history shown; a request that still
// passes `context_budget` fails with ContextLimit.
boost::asio::awaitable<std::expected<TurnRequest, ProviderError>> build_turn_request(
    SessionRun& run, meter::TimeBudget& budget, std::uint32_t turn,
    const std::optional<skills::GoalState>& goal, std::int64_t context_budget);

// Acknowledges the notices a request delivered.
void acknowledge_delivered(SessionRun& run, const Delivered& delivered);

}  // namespace brelk::session::agent_loop
