#pragma once

// One-shot runs of the agent program: `brelk-code models` learns what a connection
// offers and whether its key works, `login` and `logout` change the ChatGPT-plan
// sign-in, `login --active` reads it.
//
//     auto listing = co_await acp::list_models(launch, options);    // ModelListing or error
//     auto signed_in = co_await acp::sign_in_command(launch, "status");
//
// Each run owns its child: standard input is /dev/null, both outputs are read whole,
// the working folder is the agent program's folder. A caller that abandons the run
// (a deadline) ends the child's process group and reaps it. The key of a listing
// reaches the child only in BRELK_TOV_MODEL_KEY.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"

namespace brelk::sessions {

// What `brelk-code models` prints: members in camelCase or PascalCase, unknown ones
// skipped, a member given twice refused; `status` is required.
struct ModelListing {
    std::string status;  // "ok", "key-rejected", "no-api", "no-list", "unreachable" or another text
    std::vector<std::string> models;  // in the provider's order
    std::map<std::string, std::vector<std::string>> effort_levels;
    std::optional<tov::ProviderQuota> quota;
    std::map<std::string, std::string> display_names;
    std::map<std::string, std::int32_t> contexts;

    static Result<ModelListing> parse(std::string_view json);
    friend bool operator==(const ModelListing&, const ModelListing&) = default;
};

namespace acp {

// `models` with the options' provider arguments. Exit code 0 or 1 with a readable
// listing gives it, whatever its status; anything else fails with
// "TheAgentRejectedTheConnectionSettings", a child that cannot start with
// "CouldNotStartTheAgent", an unknown preset with "UnknownConnectionType".
boost::asio::awaitable<AcpResult<ModelListing>> list_models(
    AgentLaunch launch, AgentOptions options,
    std::vector<std::string> host_environment = platform::current_environment());

// "status": whether `login --active` ends with 0 and prints exactly "true" (white space
// around it aside); "login" / "logout": true on exit code 0, else
// "TheChatGPTSignInOperationDid". Another operation fails with "UnknownSignInOperation"
// and starts nothing.
boost::asio::awaitable<AcpResult<bool>> sign_in_command(
    AgentLaunch launch, std::string operation,
    std::vector<std::string> host_environment = platform::current_environment());

}  // namespace acp
}  // namespace brelk::sessions
