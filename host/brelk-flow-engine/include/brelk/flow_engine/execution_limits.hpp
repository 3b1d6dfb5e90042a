#pragma once

// The options one flow execution starts with; copied into its state.
//
//     auto limits = ExecutionLimits::defaults();   // 8 running, step cap 10,000, mode 0
//     limits.output_mode = 1;                      // what a whole-flow run keeps

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace brelk::flow {

struct ExecutionLimits {
    // Handed unchanged to every node run; the executor does not read it.
    std::optional<std::string> optional_text;
    // Values of {{var.NAME}} references.
    std::map<std::string, std::string, std::less<>> variables;
    // No further node starts while this many (node, context) pairs run.
    std::uint64_t max_running_nodes = 8;
    // Carried for the node runs; the scheduler does not read it.
    std::uint64_t second_bound = 64;
    // Node and loop steps one execution may take.
    std::uint64_t step_cap = 10'000;
    // Loops report "<iteration>/<count>".
    bool progress_events = true;
    // Node starts and ends are also reported as run events, and each start gets a log sink.
    bool run_events = true;
    // 0 to 3: which delivered values the final outputs keep.
    std::uint8_t output_mode = 0;

    static ExecutionLimits defaults() { return {}; }

    friend bool operator==(const ExecutionLimits&, const ExecutionLimits&) = default;
};

}  // namespace brelk::flow
