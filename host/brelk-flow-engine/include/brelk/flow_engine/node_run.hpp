#pragma once

// The record handed to every node implementation.
//
//     NodeRun run{.working_folder = "/work/p", .inputs = {...}, .parameters = {...}};
//     auto prompt = nodes::take_text_input(run.inputs, run.parameters, "userPrompt");

#include <optional>
#include <string>

#include "brelk/flow_engine/node_values.hpp"
#include "brelk/flow_engine/port.hpp"

namespace brelk::flow {

struct NodeRun {
    // The run's working folder; model-call and agent usage events carry it as project path.
    std::optional<std::string> working_folder;
    // Delivered inputs by port name; taking an input removes it.
    nodes::InputMap inputs;
    // Parameters by name, catalogue defaults filled in.
    ParameterMap parameters;
};

}  // namespace brelk::flow
