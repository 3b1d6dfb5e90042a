#pragma once

// One turn's model call: the stream it reports progress and early tool calls through,
// and the call itself with its retries.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "brelk/session/agent_loop.hpp"
#include "turn_request.hpp"

namespace brelk::session::agent_loop {

// What the call streams into: the progress shown (none when the sink shows none) and the
// table of independent reads started while the reply streams (none unless calls are
// approved automatically and reads may run in parallel).
struct CallStream {
    std::shared_ptr<events::StreamProgress> progress;
    std::shared_ptr<shell_tool::EarlyCalls> early;
    providers::StreamCallbacks callbacks;
    std::function<void()> restart;  // forgets what an attempt streamed, before the next one
};

CallStream open_call_stream(SessionRun& run, boost::asio::any_io_executor executor,
                            std::uint32_t turn);

// Sends the request, logging every attempt; a retryable failure is tried again up to five
// times after 1, 2, 4, ... seconds. The reply, or the failure (cancelled when stopped).
boost::asio::awaitable<std::expected<providers::ModelResponse, ProviderError>> call_model(
    SessionRun& run, meter::TimeBudget& budget, std::uint32_t turn, const TurnRequest& request,
    const CallStream& stream);

}  // namespace brelk::session::agent_loop
