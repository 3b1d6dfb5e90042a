#pragma once

// The hub's callbacks that act on many sessions at once when something outside
// them changes (a default model became available, a hook was deleted, a
// workspace lost its trust), and the session environment's entries into the
// provider connections.
//
//     connections->set_change_callback([weak, connections, save] {
//         sessions::assign_default_choice(weak, *connections, save);
//     });
//
// Each takes the hub lock only to copy the list of sessions and releases it
// before any session's state lock; a session's state lock is released before
// its record is saved. When the hub is gone they do nothing.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::host::sessions {
class SessionHub;
}

namespace brelk::host::sessions {

// Saves a session's record (the catalogue, its session.json) and publishes the change.
using SaveSession = std::function<void(const tov::SessionView&)>;

// Gives the connections' default model choice to every session with neither a
// choice nor a next choice, then publishes a change (also without a default).
void assign_default_choice(const std::weak_ptr<SessionHub>& hub,
                           providers::Connections& connections, const SaveSession& save);

// Unsets `hookId` on the sessions of `project` (ASCII case ignored) whose hook is `hook_id`.
void detach_hook(const std::weak_ptr<SessionHub>& hub, std::string_view project,
                 std::string_view hook_id, const SaveSession& save);

// Unsets `allowAlways` on every session of a project outside the trusted set.
void revoke_untrusted_allow_always(const std::weak_ptr<SessionHub>& hub,
                                   const stores::TrustStore& trust, const SaveSession& save);

// The session environment's resolve-model entry: the agent options of the
// choice, or the failure; a failure of the choice itself (none chosen, a model
// that is gone) concerns the model connection and is refused with requiresModel.
std::expected<brelk::sessions::AgentOptions, brelk::sessions::runtime::ModelFailure>
resolve_model_entry(providers::Connections& connections,
                    const std::optional<tov::ModelChoice>& choice);

// The session environment's select-model entry: checks the choice and makes it
// the default of new sessions; a choice that does not resolve concerns the model
// connection.
std::expected<tov::ModelChoice, brelk::sessions::runtime::ModelFailure> select_model_entry(
    providers::Connections& connections, const tov::ModelChoice& choice);

// The session environment's connection-failed entry: marks the failed connection
// of the report, unless its access changed since.
void connection_failed_entry(providers::Connections& connections,
                             const brelk::sessions::runtime::SessionErrorReport& report);

}  // namespace brelk::host::sessions
