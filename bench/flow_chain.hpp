#pragma once

// The flow files the flow benchmarks read and run: `nodes` nodes in a chain, an input value
// followed by text nodes, each fed by the one before; or a fan-out, one input value feeding
// every text node.

#include <string>

namespace brelk::bench {

inline std::string chain_flow(int nodes) {
    std::string text =
        "schemaVersion: '0.1'\nid: chain\nname: Chain\nnodes:\n"
        "  - {id: n0, typeId: input.value, parameters: {value: '1'}}\n";
    for (int i = 1; i < nodes; ++i)
        text += "  - {id: n" + std::to_string(i) + ", typeId: json.text}\n";
    text += "connections:\n";
    for (int i = 1; i < nodes; ++i) {
        text += "  - {id: c" + std::to_string(i) + ", fromNode: n" + std::to_string(i - 1) +
                ", fromPort: " + (i == 1 ? "value" : "result") + ", toNode: n" + std::to_string(i) +
                ", toPort: in}\n";
    }
    return text;
}

// Written tightly, so that 10,000 nodes stay inside the 1 MiB a flow file may hold.
inline std::string fan_out_flow(int nodes) {
    std::string text =
        "schemaVersion: '0.1'\nid: fan\nname: Fan\nnodes:\n- {id: n, typeId: input.value, "
        "parameters: {value: '1'}}\n";
    for (int i = 1; i < nodes; ++i)
        text += "- {id: a" + std::to_string(i) + ",typeId: json.text}\n";
    text += "connections:\n";
    for (int i = 1; i < nodes; ++i) {
        const std::string n = std::to_string(i);
        text += "- {id: c" + n + ",fromNode: n,fromPort: value,toNode: a" + n + ",toPort: in}\n";
    }
    return text;
}

}  // namespace brelk::bench
