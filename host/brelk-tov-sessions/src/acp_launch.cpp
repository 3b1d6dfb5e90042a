// The command line and environment of agent children, and their start.
#include "brelk/tov_sessions/acp_launch.hpp"

#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/connections.hpp"

namespace brelk::sessions::acp {
namespace {

constexpr const char* kTokenVariable = "BRELK_TOV_AGENT_TOKEN";
constexpr const char* kArchiveRootVariable = "BRELK_TOV_ARCHIVE_ROOT";
constexpr const char* kStateDirVariable = "BRELK_TOV_STATE_DIR";
constexpr const char* kProjectVariable = "BRELK_TOV_PROJECT";
constexpr const char* kSourceVariable = "BRELK_TOV_SOURCE";
constexpr const char* kSessionVariable = "BRELK_TOV_SESSION";

bool is_existing_directory(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// PATH with the tool folder first, unless an entry already names it.
void put_tool_folder_first(AgentCommand& command, const std::filesystem::path& tool_folder) {
    const std::string tool = tool_folder.string();
    const std::string* current = command.get("PATH");
    const std::string old =
        current && common::text::is_valid_utf8(*current) ? *current : std::string();
    const std::string_view wanted = without_trailing_slashes(tool);
    std::string_view rest = old;
    while (!old.empty()) {
        const auto colon = rest.find(':');
        if (without_trailing_slashes(rest.substr(0, colon)) == wanted) return;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    command.set("PATH", old.empty() ? tool : tool + ":" + old);
}

void add_arguments(AgentCommand& command, const AgentOptions& options) {
    auto& args = command.arguments;
    if (options.read_only) args.emplace_back("--read-only");
    if (options.approval_never) {
        args.insert(args.end(), {"--approval", "never"});
    } else if (options.approval_auto) {
        args.insert(args.end(), {"--approval", "auto"});
    }
    if (!options.model.empty()) args.insert(args.end(), {"--model", options.model});
    if (options.effort) args.insert(args.end(), {"--effort", *options.effort, "--trusted-effort"});
    if (options.provider_context)
        args.insert(args.end(), {"--provider-context", std::to_string(*options.provider_context)});
    if (options.context_cap)
        args.insert(args.end(), {"--context-cap", std::to_string(*options.context_cap)});
}

// The maintenance or session variables of a launch.
void choose_environment(AgentCommand& command, const AgentLaunch& launch,
                        std::string_view working_folder, const AgentOptions& options) {
    if (options == AgentOptions::defaults()) {
        if (launch.archive_root) command.set(kArchiveRootVariable, launch.archive_root->string());
        for (const char* name :
             {kStateDirVariable, kProjectVariable, kSourceVariable, kSessionVariable})
            command.remove(name);
        return;
    }
    command.remove(kArchiveRootVariable);
    if (!launch.state_folder) return;
    const std::string project = options.project ? *options.project : std::string(working_folder);
    command.set(kStateDirVariable, launch.state_folder->string());
    command.set(kProjectVariable, project);
    command.set(kSourceVariable,
                common::text::is_blank(options.source) ? std::string("agent") : options.source);
    if (options.session && !common::text::is_blank(*options.session)) {
        command.set(kSessionVariable, *options.session);
        // The child acts for its own session in its own project, and only while it runs.
        if (launch.agent_tokens) {
            command.token = launch.agent_tokens->issue(AgentGrant{project, *options.session});
            command.set(kTokenVariable, command.token->text());
        }
    } else {
        command.remove(kSessionVariable);
    }
}

}  // namespace

const std::string* AgentCommand::get(const std::string& name) const {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : &it->second;
}

platform::SpawnOptions AgentCommand::spawn_options() const {
    platform::SpawnOptions spawn;
    spawn.program = program.string();
    spawn.arguments = arguments;
    spawn.environment.reserve(environment.size());
    for (const auto& [name, value] : environment) spawn.environment.push_back(name + "=" + value);
    if (working_directory) spawn.working_directory = working_directory->string();
    spawn.in = platform::Stdio::pipe();
    spawn.out = platform::Stdio::pipe();
    spawn.err = platform::Stdio::pipe();
    return spawn;
}

std::map<std::string, std::string> environment_table(const std::vector<std::string>& entries) {
    std::map<std::string, std::string> table;
    for (const auto& entry : entries) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        table[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return table;
}

AgentCommand build_agent_command(const AgentLaunch& launch, std::string_view working_folder,
                                 const std::vector<std::string>& host_environment) {
    AgentCommand command;
    command.program = launch.program;
    command.environment = environment_table(host_environment);
    if (const std::filesystem::path folder(working_folder); is_existing_directory(folder))
        command.working_directory = folder;
    if (launch.agent_data) command.set(launch.agent_data->name, launch.agent_data->folder.string());
    command.remove(kTokenVariable);
    if (launch.tool_folder && is_existing_directory(*launch.tool_folder))
        put_tool_folder_first(command, *launch.tool_folder);
    return command;
}

AcpResult<void> add_provider_args(AgentCommand& command, const AgentOptions& options) {
    const auto preset = connections::resolve_preset(options.access.preset);
    if (!preset) return std::unexpected(RpcError::local(preset.error().message));
    auto& args = command.arguments;
    args.insert(args.end(), {"--provider", preset->preset});
    if (options.access.address) args.insert(args.end(), {"--base-url", *options.access.address});
    if (options.access.allow_http) args.emplace_back("--allow-http");
    if (preset->parameter_variable) {
        if (options.access.parameter) {
            command.set(*preset->parameter_variable, *options.access.parameter);
        } else {
            command.remove(*preset->parameter_variable);
        }
    }
    if (options.model_key || options.key_variable_required) {
        command.remove(kModelKeyVariable);
        if (options.model_key) command.set(kModelKeyVariable, *options.model_key);
        args.insert(args.end(), {"--api-key-env", kModelKeyVariable});
    }
    return {};
}

AcpResult<AgentCommand> agent_command(const AgentLaunch& launch, std::string_view working_folder,
                                      const AgentOptions& options,
                                      const std::vector<std::string>& host_environment) {
    AgentCommand command = build_agent_command(launch, working_folder, host_environment);
    choose_environment(command, launch, working_folder, options);
    command.arguments = {"acp", "--log-level", options.log_level};
    if (auto added = add_provider_args(command, options); !added)
        return std::unexpected(added.error());
    add_arguments(command, options);
    return command;
}

AcpResult<std::shared_ptr<Connection>> spawn_agent(boost::asio::any_io_executor executor,
                                                   const AgentLaunch& launch,
                                                   std::string_view working_folder,
                                                   const AgentOptions& options, MessageSink sink,
                                                   const std::vector<std::string>& host_environment,
                                                   IdleSink on_idle) {
    auto command = agent_command(launch, working_folder, options, host_environment);
    if (!command) return std::unexpected(command.error());
    auto child = platform::Process::spawn(command->spawn_options());
    if (!child)
        return std::unexpected(RpcError::local(tov::tov_text::text("CouldNotStartTheAgent")));
    auto link = Connection::start(std::move(executor), std::move(*child), std::move(sink),
                                  launch.process_log, launch.timings, std::move(on_idle));
    if (link && command->token) (*link)->hold_until_closed(std::move(command->token));
    return link;
}

}  // namespace brelk::sessions::acp
