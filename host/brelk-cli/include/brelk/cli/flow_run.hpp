#pragma once

// `brelk run <path>`: the flow executed in this process with the flow engine, so a
// flow an agent starts stays inside the agent's sandbox, policy and environment
// (nested flow.run nodes read BRELK_FLOW_DEPTH from that environment).
//
//     auto outcome = flow_run::run_flow(request, piped_stdin);
//     // outcome.code: 0 only when the flow succeeded; outcome.out: its result

#include <optional>
#include <string>

#include "brelk/cli/commands.hpp"

namespace brelk::cli::flow_run {

struct RunOutcome {
    int code = 0;
    std::string out;
    std::string err;
};

// Runs the flow with the request's inputs; `piped_input`, when given, is the
// `request` input unless an --input names it. With JSON output the result is
// printed as compact JSON (null when the flow gave none); as text a string result
// is printed as it is and any other value as indented JSON.
RunOutcome run_flow(const commands::RunRequest& request,
                    const std::optional<std::string>& piped_input);

}  // namespace brelk::cli::flow_run
