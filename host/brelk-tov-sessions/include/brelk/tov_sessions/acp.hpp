#pragma once

// The ACP exchanges every agent link starts with, and the message handler of a link
// opened only to read a subagent's history.
//
//     auto link = acp::spawn_agent(executor, launch, folder, options, sink);
//     if (auto ok = co_await acp::initialize(**link); !ok) { co_await (*link)->shutdown(); ... }

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"

namespace brelk::sessions::acp {

// The params of the first request on every link: protocol 2, client "brelk-tov" "1".
Json initialize_params();

// Sends "initialize" and accepts a result whose "protocolVersion" is the integer 2
// and whose "capabilities"."session" is an object; any other result fails with
// "MissingAcpV2". A failure of the request itself is returned unchanged.
boost::asio::awaitable<AcpResult<void>> initialize(Connection& connection,
                                                   Duration timeout = limits::kInitialize);

// Opens a catalogue link: a child started in `folder` with the catalogue options
// and initialized, with no agent session of its own. A failed initialize shuts
// the child down and is returned as it is. The caller owns the link and shuts it
// down when done.
boost::asio::awaitable<AcpResult<std::shared_ptr<Connection>>> connect_agent(
    boost::asio::any_io_executor executor, AgentLaunch launch, std::string folder, MessageSink sink,
    std::vector<std::string> host_environment = platform::current_environment());

// A message handler that passes on the "update" of each "session/update"
// notification whose params."sessionId" is the text `agent_session_id`, in arrival
// order; every other message (agent requests included) is ignored.
MessageSink subagent_update_sink(std::string agent_session_id,
                                 std::function<void(Json update)> on_update);

// The text of an update's "content": one content block, or a list of them joined
// by line feeds; a block gives its "text", else its "content"."text", and blocks
// with neither are skipped. Empty when "content" is neither.
std::string content_text(const Json& update);

}  // namespace brelk::sessions::acp
