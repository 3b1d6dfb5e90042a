#pragma once

// A reply's tool calls: checked, run in batches, each answered by a tool message.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "brelk/session/agent_loop.hpp"

namespace brelk::session::agent_loop {

// Runs the calls of a reply's non-empty "tool_calls" array of `turn` in batches and
// appends each call's tool message to the journal and to `round_messages`. After a call
// that stopped the round the rest are reported skipped; after one that moved to the
// background the rest are skipped and answered so. The error ends the round: the stop
// one of the calls met, or a journal write that failed.
boost::asio::awaitable<std::optional<ProviderError>> run_tool_calls(
    std::shared_ptr<SessionRun> run, std::shared_ptr<meter::TimeBudget> budget,
    std::shared_ptr<shell_tool::EarlyCalls> early, const nlohmann::json& tool_calls,
    std::uint32_t turn, std::shared_ptr<transcript::Messages> round_messages);

// Closes the table of calls started while the reply streamed, cancels what is left in it
// and waits a bounded time for each.
boost::asio::awaitable<void> drain_early(std::shared_ptr<shell_tool::EarlyCalls> early);

}  // namespace brelk::session::agent_loop
