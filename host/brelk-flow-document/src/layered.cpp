/*
 * Places the nodes of a directed graph in columns from left to right, each connected part below
 * the one before. layered() derives layers from the longest paths, groups nodes into parts with
 * union-find, orders each column with median sweeps and then assigns coordinates. Nodes are plain
 * numbers throughout, and ties are settled by the smaller one, so equal input gives equal output.
 * Edges must be sorted and refer to numbers below sizes.size().
 */
#include "brelk/flow_engine/layered.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <numeric>

namespace brelk::flow::layout {
namespace {

using Index = std::size_t;

struct Adjacency {
    std::vector<std::vector<Index>> successors;    // ascending, as the edges are sorted
    std::vector<std::vector<Index>> predecessors;  // ascending likewise
};

Adjacency adjacency_of(std::size_t n, std::span<const Edge> edges) {
    Adjacency g;
    g.successors.resize(n);
    g.predecessors.resize(n);
    // Going through edges sorted by source and then target fills both lists in ascending order.
    // Neither end is checked against n.
    for (const Edge& e : edges) {
        g.successors[e.from].push_back(e.to);
        g.predecessors[e.to].push_back(e.from);
    }
    return g;
}

// Longest path from the sources; nodes on or behind a cycle share the layer after the deepest.
std::vector<std::size_t> layers_of(const Adjacency& g) {
    const std::size_t n = g.successors.size();
    std::vector<std::size_t> layer(n, 0);
    std::vector<std::size_t> in_degree(n);
    std::vector<bool> taken(n, false);
    std::deque<Index> queue;
    for (Index i = 0; i < n; ++i) {
        in_degree[i] = g.predecessors[i].size();
        if (in_degree[i] == 0) queue.push_back(i);
    }
    while (!queue.empty()) {
        const Index x = queue.front();
        queue.pop_front();
        taken[x] = true;
        for (Index y : g.successors[x]) {
            // With edges 0→1, 0→2 and 1→2, node 2 first gets layer 1 from node 0, then 2 from node
            // 1: the longest path decides.
            layer[y] = std::max(layer[y], layer[x] + 1);
            // A node is queued only after its last predecessor, so its layer is final before it is
            // passed on.
            if (--in_degree[y] == 0) queue.push_back(y);
        }
    }
    // max_element on an empty range returns end(), which must not be dereferenced.
    const std::size_t deepest = n == 0 ? 0 : *std::max_element(layer.begin(), layer.end());
    for (Index i = 0; i < n; ++i) {
        // The in-degree of these nodes never reached zero. With 0→1, 1→2 and 2→1, node 1 was
        // raised to layer 1 by node 0, so 1 and 2 both move to layer 2.
        if (!taken[i]) layer[i] = deepest + 1;
    }
    return layer;
}

// Union-find with path halving; the smaller number (id) becomes the root.
class Parts {
  public:
    explicit Parts(std::size_t n) : parent_(n) {
        std::iota(parent_.begin(), parent_.end(), Index{0});
    }
    Index find(Index x) {
        while (parent_[x] != x) {
            // Points x at its grandparent, which shortens the path for later calls.
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void unite(Index a, Index b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        // layered() sorts the parts by root, so the root has to be the smallest member.
        if (b < a) std::swap(a, b);
        parent_[b] = a;
    }

  private:
    std::vector<Index> parent_;
};

// Median sweeps: even passes reorder the columns after the first by their predecessors,
// odd passes the columns before the last by their successors.
void reduce_crossings(const Adjacency& g, std::vector<std::vector<Index>>& columns,
                      std::size_t sweeps) {
    // Place of each node within its own column, indexed by node number across all columns.
    std::vector<std::size_t> position(g.successors.size(), 0);
    const auto renumber = [&](const std::vector<Index>& column) {
        for (std::size_t i = 0; i < column.size(); ++i) position[column[i]] = i;
    };
    // Every column needs its places before the first sweep, because reorder() reads those of the
    // neighbours.
    for (const auto& column : columns) renumber(column);
    const auto reorder = [&](std::vector<Index>& column, bool by_predecessors) {
        std::vector<std::pair<std::size_t, Index>> keyed;
        keyed.reserve(column.size());
        std::vector<std::size_t> places;
        for (Index node : column) {
            const auto& neighbours = by_predecessors ? g.predecessors[node] : g.successors[node];
            places.clear();
            // Neighbours count whatever their column, even the node's own when a cycle shares a
            // layer; the places there are those from before this reorder.
            for (Index other : neighbours) places.push_back(position[other]);
            // A node without neighbours on this side is sorted by its present place.
            std::size_t key = position[node];
            if (!places.empty()) {
                std::sort(places.begin(), places.end());
                // Takes the upper median for even counts: places 0, 2, 5, 7 give index 2, so 5.
                key = places[places.size() / 2];
            }
            keyed.emplace_back(key, node);
        }
        std::sort(keyed.begin(), keyed.end());  // ties by number, that is by id
        for (std::size_t i = 0; i < column.size(); ++i) column[i] = keyed[i].second;
        // The next column in the same sweep must see the new order.
        renumber(column);
    };
    for (std::size_t pass = 0; pass < sweeps; ++pass) {
        if (columns.size() < 2) break;
        if (pass % 2 == 0) {
            for (std::size_t c = 1; c < columns.size(); ++c) reorder(columns[c], true);
        } else {
            // The decrement in the condition skips the last column and still reaches 0: with three
            // columns c is 1, then 0.
            for (std::size_t c = columns.size() - 1; c-- > 0;) reorder(columns[c], false);
        }
    }
}

}  // namespace

std::vector<Position> layered(std::span<const Size> sizes, std::span<const Edge> edges,
                              const LayoutOptions& opt) {
    const std::size_t n = sizes.size();
    std::vector<Position> positions(n);
    if (n == 0) return positions;
    const Adjacency g = adjacency_of(n, edges);
    const std::vector<std::size_t> layer = layers_of(g);

    Parts parts(n);
    for (Index from = 0; from < n; ++from) {
        for (Index to : g.successors[from]) parts.unite(from, to);
    }
    // Parts keyed by their root, the smallest number, so they come in order of first id.
    std::map<Index, std::vector<Index>> members;
    // Counting upwards keeps each member list, and so each starting column, in id order.
    for (Index i = 0; i < n; ++i) members[parts.find(i)].push_back(i);

    double top = opt.OriginY;
    for (const auto& [root, nodes] : members) {
        // Layers that are empty in this part have no entry, so they leave no gap between columns.
        std::map<std::size_t, std::vector<Index>> by_layer;
        for (Index i : nodes) by_layer[layer[i]].push_back(i);
        std::vector<std::vector<Index>> columns;
        for (auto& [l, column] : by_layer) columns.push_back(std::move(column));
        reduce_crossings(g, columns, opt.CrossingSweeps);

        double x = opt.OriginX;
        for (const auto& column : columns) {
            double total = 0;
            double widest = 0;
            for (Index i : column) {
                total += sizes[i].height;
                widest = std::max(widest, sizes[i].width);
            }
            // No column is empty, so size() - 1 cannot wrap around.
            total += opt.RowGap * static_cast<double>(column.size() - 1);
            // Centres every column on y = 0. Heights 40 and 60 with a gap of 20 total 120, so the
            // nodes start at -60 and 0.
            double y = -total / 2;
            for (Index i : column) {
                positions[i] = Position{x, y};
                y += sizes[i].height + opt.RowGap;
            }
            x += widest + opt.ColumnGap;
        }
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        for (Index i : nodes) {
            low = std::min(low, positions[i].y);
            high = std::max(high, positions[i].y + sizes[i].height);
        }
        // Shifts the centred part so that its highest edge sits at top. With low -60, high 60, top
        // 0 and a gap of 50, nodes move down by 60 and the next part starts at 170.
        for (Index i : nodes) positions[i].y += top - low;
        top += (high - low) + opt.ComponentGap;
    }
    return positions;
}

}  // namespace brelk::flow::layout
