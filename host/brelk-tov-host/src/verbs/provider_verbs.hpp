#pragma once

// The "provider-" verbs of POST /command: the desktop's connection wizard and model
// list change the provider connections only through them.
//
//     ProviderRuns runs{.launch = services.agent_launch};
//     verbs.provider = verbs::provider_handler(services.connections, runs);
//     auto reply = co_await verbs::handle_provider_command(*connections, runs, command);
//
// Model verbs and provider-context-cap run under the state lock alone; check, save,
// login, refresh, drop (and unknown verbs) hold the operations gate for their whole
// run, agent runs included. The host never calls a provider itself: it runs
// `brelk-code models`, `login` and `logout`. Keys reach those runs only through
// BRELK_TOV_MODEL_KEY and never appear in a reply or an error.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_sessions/acp_runs.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"

namespace brelk::host::verbs {

// How the provider verbs run the agent program.
struct ProviderRuns {
    brelk::sessions::AgentLaunch launch;
    // The host environment the children start from, as "NAME=value" entries.
    std::function<std::vector<std::string>()> child_environment = platform::current_environment;
    std::chrono::milliseconds listing_deadline{15000};  // a check, sign-in listing or refresh
    std::chrono::milliseconds probe_deadline{3000};     // one discovery probe
};

// The connection a command addresses, under the state lock: none without
// `connection`; "TheConnectionWasRemoved" for an id not in the list;
// "ConnectionChanged" when `accessVersion` is given and is not the connection's
// (or is given without a connection).
Result<std::optional<tov::ProviderConnection>> connection_change_result(
    const providers::ConnectionsState& state, const tov::TovCommand& command);

// A successful listing merged into a connection: listed models first in listing
// order (kept marks, new ones marked when they are the preset's default model), then
// the unlisted models that are manual or marked; quota, listed count, status "ok".
void merge_listing(tov::ProviderConnection& connection,
                   const brelk::sessions::ModelListing& listing, const tov::ProviderKind& kind);

// The catalogue with what the host's environment holds: parameters and API keys.
std::vector<tov::ProviderKind> environment_catalog(
    const tov::local::EnvironmentLookup& environment);

// Probes one entry for at most the probe deadline: an existing ChatGPT sign-in for
// "login", a listing from the default address for "local". The entry comes back with
// `found` set when something answered, else unchanged.
boost::asio::awaitable<tov::ProviderKind> discover_provider(const ProviderRuns& runs,
                                                            tov::ProviderKind entry);

// Every "provider-" verb, by its row. A failed verb gives its error text; a listing
// that did not succeed is a reply with `outcome` and `error`.
boost::asio::awaitable<Result<tov::CommandReply>> handle_provider_command(
    providers::Connections& connections, const ProviderRuns& runs, tov::TovCommand command);

// The provider verbs the handler serves, in its rows' order.
std::span<const std::string_view> provider_verb_names();

// The dispatcher's provider slot.
links::VerbHandler provider_handler(std::shared_ptr<providers::Connections> connections,
                                    ProviderRuns runs);

}  // namespace brelk::host::verbs
