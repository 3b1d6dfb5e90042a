#pragma once

// The result of one node run: the values produced per output port (usually one; none means
// the port produced nothing this time), warnings for the run log, a scope effect, or a
// failure with its message.
//
//     auto ok = NodeOutcome::with_output("out", "text");
//     auto routed = NodeOutcome::with_outputs({{"true", 7}});      // "false" produced nothing
//     auto bad = NodeOutcome::failed("could not resolve '{{a.b}}'");
//
// A failed outcome carries its message and nothing else; a successful one has no message.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/flow_engine/execution_events.hpp"
#include "brelk/flow_engine/port_value.hpp"
#include "brelk/flow_engine/scope_effect.hpp"

namespace brelk::flow {

// Output port name to the values produced there, in emission order.
using PortOutputs = std::map<std::string, std::vector<PortValue>, std::less<>>;

struct NodeOutcome {
    std::vector<std::string> notes;  // shown in the run log as warnings
    std::optional<std::string> error;
    ScopeEffect scope_effect;
    PortOutputs outputs;
    bool failed_flag = false;

    // Success without outputs.
    static NodeOutcome empty() { return {}; }

    // A failed outcome carrying only the message.
    static NodeOutcome failed(std::string message) {
        NodeOutcome outcome;
        outcome.error = std::move(message);
        outcome.failed_flag = true;
        return outcome;
    }

    // Success with one value on each port.
    static NodeOutcome with_outputs(PortValues values) {
        NodeOutcome outcome;
        for (auto& [port, value] : values) outcome.set_output(port, std::move(value));
        return outcome;
    }
    static NodeOutcome with_output(std::string port, nlohmann::json value) {
        NodeOutcome outcome;
        outcome.set_output(std::move(port), std::move(value));
        return outcome;
    }
    static NodeOutcome with_text(std::string port, std::string text) {
        return with_output(std::move(port), nlohmann::json(std::move(text)));
    }

    // The port's values replaced by this one.
    void set_output(std::string port, nlohmann::json value) {
        outputs.insert_or_assign(std::move(port),
                                 std::vector<PortValue>{PortValue{.value = std::move(value)}});
    }

    // The first value of every port that produced one.
    PortValues values() const {
        PortValues first;
        for (const auto& [port, list] : outputs) {
            if (!list.empty()) first.emplace(port, list.front().value);
        }
        return first;
    }

    friend bool operator==(const NodeOutcome&, const NodeOutcome&) = default;
};

}  // namespace brelk::flow
