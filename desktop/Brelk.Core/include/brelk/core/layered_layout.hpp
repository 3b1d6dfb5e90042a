#pragma once

// Places a flow's nodes left to right along the data flow: every node in a column right of
// the nodes it depends on (by connection or by template reference), columns ordered to keep
// lines from crossing and centred, unconnected parts stacked. Fully determined by the graph.
//
//     auto at = LayeredLayout::Compute(graph);            // 160 x 80 nodes, default spacing
//     at.at("fetch");                                     // {80, 80}

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brelk/core/graph_model.hpp"

namespace brelk::core {

struct LayoutOptions {
    double OriginX = 80;
    double OriginY = 80;
    double ColumnGap = 80;      // after a column's widest node
    double RowGap = 28;         // between two nodes of a column
    double ComponentGap = 120;  // between two stacked parts
    std::int32_t CrossingSweeps = 4;

    // Numbers by value, NaN equal to NaN.
    friend bool operator==(const LayoutOptions&, const LayoutOptions&);
};

std::string ToString(const LayoutOptions& value);

struct NodeSize {
    double Width = 160;
    double Height = 80;
};

struct LayoutPoint {
    double X = 0;
    double Y = 0;

    friend bool operator==(const LayoutPoint&, const LayoutPoint&) = default;
};

// The second node goes in a later column than the first whenever the graph allows it.
struct LayoutEdge {
    std::string From;
    std::string To;

    friend bool operator==(const LayoutEdge&, const LayoutEdge&) = default;
};

using NodeSizeFunction = std::function<NodeSize(const NodeModel&)>;
using LayoutPositions = std::map<std::string, LayoutPoint, OrdinalLess>;

namespace LayoutEdges {

// Connections not ending in a back-edge input, and template references from a parameter to
// another node; each pair once, none from a node to itself; sorted by from, then to.
std::vector<LayoutEdge> Forward(const GraphModel& graph);

}  // namespace LayoutEdges

namespace LayeredLayout {

// The top-left corner of every node of the graph, unrounded.
LayoutPositions Compute(const GraphModel& graph, const NodeSizeFunction& size = {},
                        const std::optional<LayoutOptions>& options = std::nullopt);

}  // namespace LayeredLayout

}  // namespace brelk::core
