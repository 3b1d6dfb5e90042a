#pragma once

// The start-up purge of agent sessions: the sessions that the catalogue load sets
// aside have their agent sessions deleted from the agent program's store and
// their folders retired.
//
//     hub->with_state([&](HubState& state) { state.purge.insert(agent_id); });
//     co_spawn(executor, sessions::purge_agent_sessions(hub, std::move(records)), detached);

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brelk::host::sessions {
class SessionHub;
}

namespace brelk::host::sessions {

struct PurgeRecord {
    std::filesystem::path agent_data_dir;  // the agent program's data folder of the session
    std::string session_id;                // the host's session
    std::string agent_id;                  // its agent session
};

// Groups the records by agent data folder (ASCII case ignored, records in list
// order) and, for each group while the hub is not stopping, opens one catalogue
// link in that folder (the host's own agent data folder when it no longer
// exists): "session/delete" for each agent session (15 s, outcome ignored), the
// host folder retired, the agent id taken out of the purge set. A group whose
// link cannot be opened is skipped. Never fails.
boost::asio::awaitable<void> purge_agent_sessions(std::shared_ptr<SessionHub> hub,
                                                  std::vector<PurgeRecord> records);

}  // namespace brelk::host::sessions
