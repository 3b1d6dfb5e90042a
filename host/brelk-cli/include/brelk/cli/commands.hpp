#pragma once

// The tool's command line: what each command asks of the host (the JSON command
// without project and session, which the tool adds from its environment) and how
// the reply is printed.
//
//     auto invocation = commands::parse(args, read_input);
//     if (auto* host = std::get_if<commands::HostRequest>(&*invocation))
//         print(commands::format_reply(host->format, reply));

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::cli::commands {

// How a host reply is printed.
enum class ReplyFormat {
    board_entries,  // board read, board grep
    board_entry,    // board unfold: the entry and its detail
    board_written,
    board_retracted,
    peers,
    messages,
    message_posted,
    message_sent,
    terminals,
    commit_draft,
};

// A command carried out by the host.
struct HostRequest {
    nlohmann::json command;  // "action" and the verb's arguments
    ReplyFormat format = ReplyFormat::board_entries;
};

// `brelk flows <path>`: the flow's contract and its diagnostics.
struct FlowsRequest {
    std::string path;
};

// `brelk run <path>`: the flow run in this process.
struct RunRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> inputs;  // NAME=VALUE, in order
    bool json_output = false;
};

struct HelpRequest {};

using Invocation = std::variant<HelpRequest, HostRequest, FlowsRequest, RunRequest>;

// Reads the text of a description: standard input (nothing) or the named file.
using InputReader = std::function<Result<std::string>(const std::optional<std::string>& file)>;

// The invocation of the arguments (the program name left out); an Input error with
// the usage problem.
Result<Invocation> parse(std::span<const std::string> args, const InputReader& read_input);

// The reply as the tool prints it, ending with a line feed.
std::string format_reply(ReplyFormat format, const tov::CommandReply& reply);

// One line of a board listing: "#<id> [STALE] <KIND> by <author>: <summary>".
std::string entry_line(const tov::BoardEntry& entry);

std::string usage_text();

}  // namespace brelk::cli::commands
