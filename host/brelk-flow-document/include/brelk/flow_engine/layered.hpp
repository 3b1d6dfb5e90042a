#pragma once

// The layered placement both programs share, over nodes numbered 0 .. n-1 in the order that
// settles every tie (ascending id in the caller's order) and the edges between them. Sources
// stand in the first column and each node right of what it depends on; nodes on or behind a
// cycle share the column after the deepest; columns are ordered by median sweeps, centred,
// and separate parts are stacked from OriginY down.
//
//     std::vector<layout::Size> sizes(3);                       // 160 x 80 each
//     std::vector<layout::Edge> edges{{0, 2}, {1, 2}};         // a -> c, b -> c
//     auto at = layout::layered(sizes, edges, LayoutOptions{}); // at[2] is c's corner

#include <compare>
#include <cstddef>
#include <span>
#include <vector>

#include "brelk/flow_engine/graph.hpp"

namespace brelk::flow {

// Spacing of a layered layout; the defaults are the host's.
struct LayoutOptions {
    double OriginX = 40;
    double OriginY = 40;
    double ColumnGap = 100;
    double RowGap = 40;
    double ComponentGap = 80;
    std::size_t CrossingSweeps = 4;
};

}  // namespace brelk::flow

namespace brelk::flow::layout {

struct Size {
    double width = 160;
    double height = 80;
};

// `from` is placed in an earlier column than `to` whenever the edges allow it.
struct Edge {
    std::size_t from = 0;
    std::size_t to = 0;

    friend auto operator<=>(const Edge&, const Edge&) = default;
};

// The top-left corner of every node, by number. `edges` must be sorted, without repeats and
// without self-edges; `sizes` holds one size per node.
std::vector<Position> layered(std::span<const Size> sizes, std::span<const Edge> edges,
                              const LayoutOptions& options);

}  // namespace brelk::flow::layout
