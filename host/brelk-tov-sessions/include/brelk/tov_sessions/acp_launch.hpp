#pragma once

// Starting `brelk-code acp` children: the command line, the environment and the
// working folder of a launch, and the start of its ACP link.
//
//     auto link = acp::spawn_agent(executor, launch, project_folder, AgentOptions::defaults(),
//     sink);
//     // argv: acp --log-level Information --provider ollama; BRELK_TOV_ARCHIVE_ROOT set
//
// The child inherits the host's environment except for what the launch sets or
// removes; the model key travels only in BRELK_TOV_MODEL_KEY, never in argv.

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"

namespace brelk::sessions::acp {

// The variable that carries a launch's model key.
inline constexpr const char* kModelKeyVariable = "BRELK_TOV_MODEL_KEY";

// A child's command: program, arguments after argv[0], the whole environment and
// the working folder (none: the host's own).
struct AgentCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::filesystem::path> working_directory;
    // The child's own token for the host's API (in BRELK_TOV_AGENT_TOKEN); whoever runs
    // the child holds it until the child has ended.
    std::shared_ptr<const AgentToken> token;

    void set(const std::string& name, std::string value) { environment[name] = std::move(value); }
    void remove(const std::string& name) { environment.erase(name); }
    const std::string* get(const std::string& name) const;

    // All three standard streams piped; own process group; parent-death signal.
    platform::SpawnOptions spawn_options() const;
};

// The host environment as "NAME=value" entries (later entries win).
std::map<std::string, std::string> environment_table(const std::vector<std::string>& entries);

// The base command: the agent program in the working folder when it is an existing
// directory, the agent data variable, no BRELK_TOV_AGENT_TOKEN, and the tool folder
// put first on PATH unless PATH already holds it. Also the base of the one-shot runs.
AgentCommand build_agent_command(const AgentLaunch& launch, std::string_view working_folder,
                                 const std::vector<std::string>& host_environment);

// --provider, --base-url, --allow-http, the preset's parameter variable and the model
// key; fails with "UnknownConnectionType" (code 0) for an unknown preset.
AcpResult<void> add_provider_args(AgentCommand& command, const AgentOptions& options);

// The whole command of an `acp` launch: the base command, the maintenance or session
// variables, and the arguments.
AcpResult<AgentCommand> agent_command(const AgentLaunch& launch, std::string_view working_folder,
                                      const AgentOptions& options,
                                      const std::vector<std::string>& host_environment);

// Starts the child and its link; does not wait. "Could not start the agent." (code 0)
// when the system refuses to start it. `on_idle` is the link's idle handler.
AcpResult<std::shared_ptr<Connection>> spawn_agent(
    boost::asio::any_io_executor executor, const AgentLaunch& launch,
    std::string_view working_folder, const AgentOptions& options, MessageSink sink,
    const std::vector<std::string>& host_environment = platform::current_environment(),
    IdleSink on_idle = {});

}  // namespace brelk::sessions::acp
