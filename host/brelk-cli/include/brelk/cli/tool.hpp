#pragma once

// The `brelk` program: one command from its arguments to its output and exit code.
//
//     auto output = tool::run(args, io);   // io: the environment and standard input
//     write(stdout, output.out); write(stderr, output.err); return output.code;
//
// Commands of the host reach it as the calling agent session: the socket from
// host.json in BRELK_TOV_STATE_DIR, `project` = BRELK_TOV_PROJECT, `session` =
// BRELK_TOV_SESSION, authenticated with BRELK_TOV_AGENT_TOKEN only. Exit codes: 0
// done; 1 the host refused (a reply error, or HTTP 400/401/403 and the like) or the
// flow failed; 2 a usage error, a missing variable or an unreachable host.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::cli::tool {

inline constexpr const char* kStateDirVariable = "BRELK_TOV_STATE_DIR";
inline constexpr const char* kProjectVariable = "BRELK_TOV_PROJECT";
inline constexpr const char* kSessionVariable = "BRELK_TOV_SESSION";
inline constexpr const char* kTokenVariable = "BRELK_TOV_AGENT_TOKEN";

struct ToolIo {
    // The value of an environment variable, nothing when unset.
    std::function<std::optional<std::string>(const char* name)> variable;
    // All of standard input.
    std::function<Result<std::string>()> read_stdin;
    // Standard input is a pipe or a file (not a terminal, not a device such as /dev/null).
    bool stdin_piped = false;
};

struct ToolOutput {
    int code = 0;
    std::string out;
    std::string err;
};

ToolOutput run(std::span<const std::string> args, const ToolIo& io);

}  // namespace brelk::cli::tool
