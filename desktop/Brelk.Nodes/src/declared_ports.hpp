#pragma once

// Ports declared one per line of a parameter's text.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "brelk/nodes/flow_nodes.hpp"

namespace brelk::nodes {

// One port per line that `accept` turns into a port, skipping a name met before; a new list.
template <class Accept>
ReadOnlyList<PortDescriptor> DeclaredPorts(std::optional<std::string_view> text, Accept accept) {
    std::vector<PortDescriptor> ports;
    std::set<std::string, std::less<>> taken;
    for (const auto& line : FlowInputNode::Lines(text)) {
        std::optional<PortDescriptor> port = accept(line);
        if (!port || !taken.insert(port->Name).second) continue;
        ports.push_back(std::move(*port));
    }
    return core::MakeList(std::move(ports));
}

}  // namespace brelk::nodes
