/*
 * Turns a graph into node positions by handing numbered nodes and directed edges to
 * flow::layout::layered. The edges come from connections and from template references in
 * parameters, sorted and without duplicates. The layout knows nodes by index only, so Compute()
 * keeps ids, sizes and results in one common order and turns indices back into ids at the end.
 * Equality and text for LayoutOptions are defined here too.
 */
#include "brelk/core/layered_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "brelk/core/template_resolver.hpp"
#include "brelk/flow_engine/layered.hpp"

namespace brelk::core {
namespace {

// NaN counts as equal to NaN, so options that hold one still equal their own copy, which plain ==
// would deny.
bool layered_layout_same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Without a precision, to_chars gives the shortest text that reads back as the same double. That
// takes at most 24 characters, so the buffer is large enough.
std::string layered_layout_number(double d) {
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, d).ptr);
}

// Orders by From and then by To. Edges that agree in both are one element to the set, which is how
// duplicates disappear.
struct EdgeLess {
    bool operator()(const LayoutEdge& a, const LayoutEdge& b) const {
        const int from = CompareOrdinal(a.From, b.From);
        return from != 0 ? from < 0 : CompareOrdinal(a.To, b.To) < 0;
    }
};

}  // namespace

bool operator==(const LayoutOptions& a, const LayoutOptions& b) {
    return layered_layout_same(a.OriginX, b.OriginX) && layered_layout_same(a.OriginY, b.OriginY) &&
           layered_layout_same(a.ColumnGap, b.ColumnGap) &&
           layered_layout_same(a.RowGap, b.RowGap) &&
           layered_layout_same(a.ComponentGap, b.ComponentGap) &&
           a.CrossingSweeps == b.CrossingSweeps;
}

std::string ToString(const LayoutOptions& v) {
    return "LayoutOptions { OriginX = " + layered_layout_number(v.OriginX) +
           ", OriginY = " + layered_layout_number(v.OriginY) +
           ", ColumnGap = " + layered_layout_number(v.ColumnGap) +
           ", RowGap = " + layered_layout_number(v.RowGap) +
           ", ComponentGap = " + layered_layout_number(v.ComponentGap) +
           ", CrossingSweeps = " + std::to_string(v.CrossingSweeps) + " }";
}

namespace LayoutEdges {

std::vector<LayoutEdge> Forward(const GraphModel& graph) {
    const auto& nodes = graph.Nodes();
    std::set<LayoutEdge, EdgeLess> edges;
    const auto add = [&](const std::string& from, const std::string& to) {
        // Drops self-loops and ends that are not nodes of the graph. Compute() relies on this when
        // it looks up both ends with at().
        if (from == to || !nodes.contains(from) || !nodes.contains(to)) return;
        edges.insert({from, to});
    };
    for (const auto& [id, c] : graph.Connections()) {
        const NodeModel* target = graph.Node(c.ToNode);
        const PortDescriptor* input = target ? target->Input(c.ToPort) : nullptr;
        // An input that is not found does not count as accepting back edges, so its connection is
        // kept.
        if (input && input->AcceptsBackEdge) continue;
        add(c.FromNode, c.ToNode);
    }
    for (const auto& [id, node] : nodes) {
        for (const auto& [name, value] : node->Parameters()) {
            if (!value) continue;
            // The referenced node is the source: a parameter of B that refers to A gives the edge
            // A to B, which merges with a connection from A to B.
            for (const auto& ref : TemplateResolver::ExtractReferences(*value)) add(ref.NodeId, id);
        }
    }
    return {edges.begin(), edges.end()};
}

}  // namespace LayoutEdges

namespace LayeredLayout {

LayoutPositions Compute(const GraphModel& graph, const NodeSizeFunction& size,
                        const std::optional<LayoutOptions>& options) {
    const LayoutOptions opt = options.value_or(LayoutOptions{});
    // The nodes numbered in ordinal id order (the order of the graph's map), which settles
    // every tie of the layout.
    std::map<std::string_view, std::size_t, OrdinalLess> layered_layout_number;
    // These views, like the keys of the map above, point at ids owned by the graph, so the graph
    // must not change while this runs. An id's position here is its number in the layout.
    std::vector<std::string_view> ids;
    std::vector<flow::layout::Size> sizes;
    for (const auto& [id, node] : graph.Nodes()) {
        layered_layout_number.emplace(id, ids.size());
        ids.push_back(id);
        const NodeSize s = size ? size(*node) : NodeSize{};
        sizes.push_back({s.Width, s.Height});
    }
    std::vector<flow::layout::Edge> edges;
    for (const LayoutEdge& e : LayoutEdges::Forward(graph))
        edges.push_back({layered_layout_number.at(e.From), layered_layout_number.at(e.To)});

    flow::LayoutOptions spacing;
    spacing.OriginX = opt.OriginX;
    spacing.OriginY = opt.OriginY;
    spacing.ColumnGap = opt.ColumnGap;
    spacing.RowGap = opt.RowGap;
    spacing.ComponentGap = opt.ComponentGap;
    // Clamped before the cast, because a negative count such as -1 would become a huge unsigned
    // one.
    spacing.CrossingSweeps = static_cast<std::size_t>(std::max(opt.CrossingSweeps, 0));
    const auto at = flow::layout::layered(sizes, edges, spacing);

    LayoutPositions positions;
    for (std::size_t i = 0; i < ids.size(); ++i)
        positions.emplace(std::string(ids[i]), LayoutPoint{at[i].x, at[i].y});
    return positions;
}

}  // namespace LayeredLayout

}  // namespace brelk::core
