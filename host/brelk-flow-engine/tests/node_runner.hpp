#pragma once

// Runs one node through the node runner, for the tests of the node kinds.
//
//     auto outcome = test::run("text.concat", {{"separator", "-"}}, {{"a", "x"}});
//     EXPECT_EQ(test::text_of(outcome, "result"), "x-");

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/blocking.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/test_support/run_coroutine.hpp"

namespace brelk::flow::test {

using Inputs = std::map<std::string, nlohmann::json, std::less<>>;

inline NodeOutcome run(std::string type_id, ParameterMap parameters = {}, const Inputs& inputs = {},
                       std::optional<std::string> base_directory = std::nullopt,
                       RunContext context = std::make_shared<const FlowRuntimeContext>()) {
    NodeInvocation invocation{.base_directory = std::move(base_directory),
                              .parameters = std::move(parameters)};
    for (const auto& [port, value] : inputs)
        invocation.inputs.emplace(port, PortValue{.value = value});
    return test_support::run_coroutine(
        nodes::run_node(std::move(invocation), std::move(context), std::move(type_id)));
}

// A run context whose file and teardown work goes to a blocking pool of its own.
struct PooledContext {
    common::BlockingPool pool{2};
    RunContext context = [this] {
        auto shared = std::make_shared<FlowRuntimeContext>();
        shared->blocking = &pool;
        return RunContext(std::move(shared));
    }();
};

// The failure text, or "" for a success.
inline std::string error_of(const NodeOutcome& outcome) {
    return outcome.failed_flag ? outcome.error.value_or("") : "";
}

// The first value on the port; a missing port reads as the text "<none>".
inline nlohmann::json value_of(const NodeOutcome& outcome, std::string_view port) {
    const auto values = outcome.values();
    const auto found = values.find(port);
    return found == values.end() ? nlohmann::json("<none>") : found->second;
}

}  // namespace brelk::flow::test
