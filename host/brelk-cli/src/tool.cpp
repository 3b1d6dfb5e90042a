/*
 * Takes the program's arguments and surroundings and returns its exit code and output without
 * printing anything itself. run parses the arguments into one of several request types and
 * dispatches on that type: help text is answered directly, flow requests are handled in this
 * process, and host requests go over the local socket with credentials from the environment.
 * Variables and standard input come in through ToolIo, which must stay alive for the whole call.
 */
#include "brelk/cli/tool.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <variant>

#include "brelk/cli/commands.hpp"
#include "brelk/cli/flow_contract.hpp"
#include "brelk/cli/flow_run.hpp"
#include "brelk/cli/host_link.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::cli::tool {

namespace {

// The request was understood but did not succeed: the host or a flow gave an error.
constexpr int kRefused = 1;
// The command never got a usable answer: bad arguments, a variable that is not set, or a host that
// cannot be reached.
constexpr int kUnavailable = 2;

ToolOutput failed(int code, std::string text) {
    if (!text.ends_with('\n')) text += '\n';
    return {code, {}, std::move(text)};
}

// A variable that is set and not blank.
Result<std::string> required(const ToolIo& io, const char* name) {
    auto value = io.variable(name);
    if (!value || common::text::is_blank(*value)) {
        return fail(ErrorKind::NotFound,
                    std::string(name) +
                        " is not set: brelk talks to the TOV host from inside its agent sessions.");
    }
    return *value;
}

ToolOutput host_command(commands::HostRequest request, const ToolIo& io) {
    auto state_dir = required(io, kStateDirVariable);
    if (!state_dir) return failed(kUnavailable, state_dir.error().message);
    auto project = required(io, kProjectVariable);
    if (!project) return failed(kUnavailable, project.error().message);
    auto token = required(io, kTokenVariable);
    if (!token) return failed(kUnavailable, token.error().message);
    // Unlike the three values above, the session is optional: when it is absent or blank, the
    // command goes out without one.
    const auto session = io.variable(kSessionVariable);

    // A reference into the request, which was taken by value, so the added fields end up in the
    // body sent below.
    nlohmann::json& command = request.command;
    command["project"] = *project;
    if (session && !common::text::is_blank(*session)) {
        command["session"] = *session;
        // `brelk msg read` reads what concerns the calling session.
        if (command.contains("peerMessageQuery"))
            command["peerMessageQuery"]["sessionId"] = *session;
    }
    auto socket = host_link::host_socket(*state_dir);
    if (!socket) return failed(kUnavailable, socket.error().message);
    auto reply = host_link::post_command(
        *socket, *token, command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!reply) return failed(kUnavailable, reply.error().message);
    // A status other than 200 is a refusal by the HTTP layer, such as 401 for a wrong token. A
    // refusal by the command itself arrives with status 200 and is found in parsed->error further
    // down.
    if (reply->status != 200) {
        return failed(kRefused, "The TOV host refused the command: HTTP " +
                                    std::to_string(reply->status) + " " + reply->reason);
    }
    auto parsed = tov::CommandReply::deserialize(reply->body);
    if (!parsed)
        return failed(kRefused, "The TOV host's reply cannot be read: " + parsed.error().message);
    if (parsed->error) return failed(kRefused, *parsed->error);
    return {0, commands::format_reply(request.format, *parsed), {}};
}

ToolOutput flows(const commands::FlowsRequest& request) {
    auto contract = flow_contract::describe(request.path);
    if (!contract) return failed(kRefused, contract.error().message);
    // The contract text is printed even when validation found errors; only the exit code changes,
    // from 0 to 1.
    return {contract->has_errors() ? kRefused : 0, flow_contract::contract_text(*contract), {}};
}

ToolOutput run_flow(const commands::RunRequest& request, const ToolIo& io) {
    std::optional<std::string> piped;
    // Standard input is read only when it is piped; at a terminal the read would wait for the user
    // to type.
    if (io.stdin_piped) {
        auto text = io.read_stdin();
        if (!text) return failed(kRefused, text.error().message);
        piped = std::move(*text);
    }
    auto outcome = flow_run::run_flow(request, piped);
    return {outcome.code, std::move(outcome.out), std::move(outcome.err)};
}

// Standard input, or the named file, for a commit description.
commands::InputReader input_reader(const ToolIo& io) {
    // The reader holds io by reference and must not outlive it. It is called only if parsing needs
    // a description, so other commands leave standard input untouched.
    return [&io](const std::optional<std::string>& file) -> Result<std::string> {
        if (!file) return io.read_stdin();
        std::ifstream in(*file, std::ios::binary);
        if (!in)
            return fail(ErrorKind::NotFound, "Cannot read the description file " + *file + ".");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
}

}  // namespace

ToolOutput run(std::span<const std::string> args, const ToolIo& io) {
    auto invocation = commands::parse(args, input_reader(io));
    if (!invocation) return failed(kUnavailable, invocation.error().message);
    // The branches are chosen at compile time. The last one takes whatever type is left, so a new
    // request type needs its own branch before it.
    return std::visit(
        [&](auto& request) -> ToolOutput {
            using Request = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<Request, commands::HelpRequest>) {
                return {0, commands::usage_text(), {}};
            } else if constexpr (std::is_same_v<Request, commands::HostRequest>) {
                return host_command(std::move(request), io);
            } else if constexpr (std::is_same_v<Request, commands::FlowsRequest>) {
                return flows(request);
            } else {
                return run_flow(request, io);
            }
        },
        *invocation);
}

}  // namespace brelk::cli::tool
