/*
 * Reduces each graph node to its id, type id and optional label, then leaves the choice and
 * numbering of names to flow::node_names.
 */
#include "flow_node_names.hpp"

namespace brelk::desktop::FlowNodeNames {

flow::NodeNames Of(const core::GraphModel& graph) {
    std::vector<flow::NodeNaming> nodes;
    nodes.reserve(graph.Nodes().size());
    for (const auto& [id, node] : graph.Nodes()) {
        std::optional<std::string> label;
        const auto& parameters = node->Parameters();
        // A missing label and a null one are both passed on as no label.
        if (const auto found = parameters.find("label"); found != parameters.end() && found->second)
            label = *found->second;
        nodes.push_back({id, node->TypeId(), std::move(label)});
    }
    return flow::node_names(std::move(nodes));
}

}  // namespace brelk::desktop::FlowNodeNames
