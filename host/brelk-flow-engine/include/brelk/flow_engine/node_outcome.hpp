#pragma once

// The result of one node run.
//
//     auto ok = NodeOutcome{.outputs = {{"out", "text"}}};
//     auto bad = NodeOutcome::failed("could not resolve '{{a.b}}'");

#include <optional>
#include <string>
#include <vector>

#include "brelk/flow_engine/execution_events.hpp"

namespace brelk::flow {

struct NodeOutcome {
    std::vector<std::string> notes;  // shown in the run log as warnings
    std::optional<std::string> error;
    PortValues outputs;
    bool failed_flag = false;

    // A failed outcome carrying only the message.
    static NodeOutcome failed(std::string message) {
        NodeOutcome outcome;
        outcome.error = std::move(message);
        outcome.failed_flag = true;
        return outcome;
    }

    friend bool operator==(const NodeOutcome&, const NodeOutcome&) = default;
};

}  // namespace brelk::flow
