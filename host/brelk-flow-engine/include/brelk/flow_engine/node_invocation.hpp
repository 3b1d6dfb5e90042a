#pragma once

// What the node runner gets for one execution of a node, and the run's shared context.
//
//     NodeInvocation invocation{.base_directory = "/work/p", .parameters = {{"value", "42"}}};
//     invocation.inputs.emplace("in", PortValue{.value = 7});
//     auto outcome = co_await nodes::run_node(std::move(invocation), context, "input.value");

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/flow_engine/port.hpp"
#include "brelk/flow_engine/port_value.hpp"
#include "brelk/flow_engine/runtime.hpp"
#include "brelk/flow_engine/runtime_context.hpp"

namespace brelk::flow {

// The run's context, shared by every node execution of the run.
using RunContext = std::shared_ptr<const FlowRuntimeContext>;

// Input port name to the value that arrived there; a missing port has no value.
using NodeInputs = std::map<std::string, PortValue, std::less<>>;

struct NodeInvocation {
    // The run's working folder: relative paths are resolved against it and children start in
    // it when no working directory is given.
    std::optional<std::string> base_directory;
    NodeInputs inputs;
    // Template-resolved parameter texts.
    ParameterMap parameters;
    // Every line a child process prints; empty when the run keeps no log.
    LineSink log_sink;
    // Fired when the run is cancelled: a child process of the node is killed with its group.
    common::CancellationToken stop;
};

}  // namespace brelk::flow
