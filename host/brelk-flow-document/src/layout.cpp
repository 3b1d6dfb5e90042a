/*
 * Prepares a flow document for layered() and translates its answer back to node ids. Nodes are
 * numbered in graph order, and connections and template references become edges between those
 * numbers.
 */
#include "brelk/flow_engine/layout.hpp"

#include <set>

#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::layout {

PositionMap auto_layout(const FlowDocument& document, const SizeMap& sizes,
                        const std::optional<LayoutOptions>& options) {
    const GraphModel& graph = document.graph;
    // The nodes numbered in id order (the graph's byte order).
    std::vector<std::string_view> ids;
    std::map<std::string_view, std::size_t> number;
    std::vector<Size> size_of;
    for (const auto& [id, node] : graph.nodes()) {
        // Takes the number before the id is appended, so number, ids and size_of share one index.
        number.emplace(id, ids.size());
        ids.push_back(id);
        const auto it = sizes.find(id);
        // A node without a known size is laid out with a default Size.
        size_of.push_back(it == sizes.end() ? Size{} : it->second);
    }
    // Connections (not into loop-back inputs) and template references, each pair once.
    std::set<Edge> edges;
    const auto add = [&](std::string_view from, std::string_view to) {
        const auto a = number.find(from);
        const auto b = number.find(to);
        // Drops references to unknown nodes and of a node to itself; a self-edge would count as a
        // cycle.
        if (a != number.end() && b != number.end() && a->second != b->second)
            edges.insert({a->second, b->second});
    };
    for (const auto& [id, c] : graph.connections()) {
        const NodeModel* to = graph.node(c.toNode);
        const PortDescriptor* input = to ? to->input(c.toPort) : nullptr;
        // A connection whose target node or port cannot be found adds no edge.
        if (input && !input->AcceptsBackEdge) add(c.fromNode, c.toNode);
    }
    for (const auto& [id, node] : graph.nodes()) {
        for (const auto& [name, value] : node.parameters) {
            if (!value) continue;
            // The edge runs from the referenced node to the one using it, so the source is placed
            // further left unless a cycle intervenes.
            for (const auto& ref : templates::referenced_nodes(*value)) add(ref.node, id);
        }
    }
    // The set supplies the sorted, duplicate-free edges that layered() builds on.
    const std::vector<Edge> sorted(edges.begin(), edges.end());
    const std::vector<Position> at = layered(size_of, sorted, options.value_or(LayoutOptions{}));
    PositionMap positions;
    for (std::size_t i = 0; i < ids.size(); ++i) positions.emplace(std::string(ids[i]), at[i]);
    return positions;
}

}  // namespace brelk::flow::layout
