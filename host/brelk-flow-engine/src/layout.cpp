/*
 * Computes a position for each node of a flow, drawn in columns from left to right along its
 * edges. The graph is first reduced to indices and deduplicated edges, from which each node gets a
 * layer and unconnected parts are told apart. Each part is then laid out by itself: its layers
 * become columns, the columns are reordered to lessen crossings, and the part is stacked below the
 * previous one. Indices follow id order and break ties throughout, so the same input gives the
 * same picture.
 */
#include "brelk/flow_engine/layout.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <numeric>
#include <set>

#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::layout {
namespace {

using Index = std::size_t;

// The nodes by index in id order, with their edges.
struct LayoutGraph {
    // Views of the graph's own id strings, so the document must outlive this struct.
    std::vector<std::string_view> ids;
    std::vector<std::vector<Index>> successors;
    std::vector<std::vector<Index>> predecessors;
};

LayoutGraph build_graph(const GraphModel& graph) {
    LayoutGraph g;
    std::map<std::string_view, Index> index;
    for (const auto& [id, node] : graph.nodes()) {
        index.emplace(id, g.ids.size());
        g.ids.push_back(id);
    }
    // Being a set, it also merges parallel edges: two connections between the same nodes, or a
    // connection and a template reference, count once.
    std::set<std::pair<Index, Index>> pairs;  // sorted by source, then target; ids ascend with index
    for (const auto& [id, c] : graph.connections()) {
        const NodeModel* to = graph.node(c.toNode);
        const PortDescriptor* input = to ? to->input(c.toPort) : nullptr;
        // Inputs that accept a back edge are left out, so an intended loop does not become a cycle
        // in the layering. Connections to an unknown node or port are dropped too.
        if (!input || input->AcceptsBackEdge) continue;
        const auto from = index.find(c.fromNode);
        const auto target = index.find(c.toNode);
        if (from == index.end() || target == index.end() || from->second == target->second) continue;
        pairs.emplace(from->second, target->second);
    }
    for (const auto& [id, node] : graph.nodes()) {
        const Index self = index.at(id);
        for (const auto& [name, value] : node.parameters) {
            if (!value) continue;
            // A parameter that refers to another node's data depends on it just as a wire does, so
            // the referenced node becomes a predecessor.
            for (const auto& ref : templates::referenced_nodes(*value)) {
                const auto source = index.find(ref.node);
                if (source != index.end() && source->second != self) pairs.emplace(source->second, self);
            }
        }
    }
    g.successors.resize(g.ids.size());
    g.predecessors.resize(g.ids.size());
    for (const auto& [from, to] : pairs) {
        g.successors[from].push_back(to);
        g.predecessors[to].push_back(from);
    }
    return g;
}

// Longest path from the sources; nodes on or behind a cycle share the layer after the deepest.
std::vector<std::size_t> layers_of(const LayoutGraph& g) {
    // A node is queued once its last predecessor has been taken, so its layer is final by then.
    // With a to b, b to c and a to c, node c first gets 1 from a and then 2 from b.
    const std::size_t n = g.ids.size();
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
            layer[y] = std::max(layer[y], layer[x] + 1);
            if (--in_degree[y] == 0) queue.push_back(y);
        }
    }
    // This maximum includes layers already given to nodes on a cycle. With s to a, and a and b
    // pointing at each other, a holds 1 but is not taken, so a and b both end in layer 2. The test
    // for zero avoids reading the maximum of an empty range.
    const std::size_t deepest = n == 0 ? 0 : *std::max_element(layer.begin(), layer.end());
    for (Index i = 0; i < n; ++i) {
        if (!taken[i]) layer[i] = deepest + 1;
    }
    return layer;
}

// Union-find with path halving; the smaller index (id) becomes the root.
class Parts {
  public:
    explicit Parts(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), Index{0}); }
    Index find(Index x) {
        while (parent_[x] != x) {
            // Points x at its grandparent, which shortens the path for later lookups.
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void unite(Index a, Index b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        // Keeps the smallest index as root, on which auto_layout relies for the order of the
        // parts.
        if (b < a) std::swap(a, b);
        parent_[b] = a;
    }

  private:
    std::vector<Index> parent_;
};

// Orders each column by the median place of its nodes' neighbours. Passes alternate: even ones go
// left to right by predecessors, odd ones right to left by successors. Each reordering is used at
// once by the next column.
void reduce_crossings(const LayoutGraph& g, std::vector<std::vector<Index>>& columns, std::size_t sweeps) {
    std::map<Index, std::size_t> position;
    const auto renumber = [&] {
        for (const auto& column : columns) {
            for (std::size_t i = 0; i < column.size(); ++i) position[column[i]] = i;
        }
    };
    renumber();
    const auto reorder = [&](std::vector<Index>& column, bool by_predecessors) {
        std::vector<std::pair<std::size_t, Index>> keyed;
        keyed.reserve(column.size());
        for (Index node : column) {
            const auto& neighbours = by_predecessors ? g.predecessors[node] : g.successors[node];
            std::vector<std::size_t> places;
            for (Index other : neighbours) {
                const auto it = position.find(other);
                if (it != position.end()) places.push_back(it->second);
            }
            // A node without neighbours on the side looked at is sorted by its present place.
            std::size_t key = position[node];
            if (!places.empty()) {
                std::sort(places.begin(), places.end());
                // For an even count this is the upper of the two middle places: 0 and 3 give 3.
                key = places[places.size() / 2];
            }
            keyed.emplace_back(key, node);
        }
        std::sort(keyed.begin(), keyed.end());  // ties by index, that is by id
        for (std::size_t i = 0; i < column.size(); ++i) column[i] = keyed[i].second;
        renumber();
    };
    for (std::size_t pass = 0; pass < sweeps; ++pass) {
        if (columns.size() < 2) break;
        if (pass % 2 == 0) {
            for (std::size_t c = 1; c < columns.size(); ++c) reorder(columns[c], true);
        } else {
            // Starts at the last column but one, and the test before the decrement ends the loop
            // after column 0 without using a wrapped index: three columns give 1, then 0.
            for (std::size_t c = columns.size() - 1; c-- > 0;) reorder(columns[c], false);
        }
    }
}

}  // namespace

PositionMap auto_layout(const FlowDocument& document, const SizeMap& sizes, const std::optional<LayoutOptions>& options) {
    const LayoutOptions opt = options.value_or(LayoutOptions{});
    const LayoutGraph g = build_graph(document.graph);
    const std::size_t n = g.ids.size();
    PositionMap positions;
    if (n == 0) return positions;
    const std::vector<std::size_t> layer = layers_of(g);

    Parts parts(n);
    for (Index from = 0; from < n; ++from) {
        for (Index to : g.successors[from]) parts.unite(from, to);
    }
    // Parts keyed by their root, the smallest index, so they come in order of first id.
    std::map<Index, std::vector<Index>> members;
    for (Index i = 0; i < n; ++i) members[parts.find(i)].push_back(i);

    const auto size_of = [&](Index i) {
        // A node without a known size counts as Size{}, so it still gets a place.
        const auto it = sizes.find(g.ids[i]);
        return it == sizes.end() ? Size{} : it->second;
    };

    double top = opt.OriginY;
    for (const auto& [root, nodes] : members) {
        // Layers this part does not use get no entry, and so leave no gap between its columns.
        std::map<std::size_t, std::vector<Index>> by_layer;
        for (Index i : nodes) by_layer[layer[i]].push_back(i);
        std::vector<std::vector<Index>> columns;
        for (auto& [l, column] : by_layer) columns.push_back(std::move(column));
        reduce_crossings(g, columns, opt.CrossingSweeps);

        std::map<Index, Position> placed;
        // Each part starts again at the left origin; parts differ in their vertical offset.
        double x = opt.OriginX;
        for (const auto& column : columns) {
            double total = 0;
            double widest = 0;
            for (Index i : column) {
                total += size_of(i).height;
                widest = std::max(widest, size_of(i).width);
            }
            // A column exists because a node was put in it, so the unsigned subtraction cannot
            // wrap.
            total += opt.RowGap * static_cast<double>(column.size() - 1);
            // Centres the column on y = 0. Two nodes 40 high with a gap of 20 total 100 and are
            // placed at -50 and 10.
            double y = -total / 2;
            for (Index i : column) {
                placed[i] = Position{x, y};
                y += size_of(i).height + opt.RowGap;
            }
            x += widest + opt.ColumnGap;
        }
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        for (const auto& [i, p] : placed) {
            low = std::min(low, p.y);
            high = std::max(high, p.y + size_of(i).height);
        }
        // Moves the part so that its highest edge lies on top. In the example low is -50, so with
        // top at 0 the nodes land at 0 and 60, and the next part starts 100 plus ComponentGap
        // further down.
        for (const auto& [i, p] : placed) positions.emplace(std::string(g.ids[i]), Position{p.x, p.y + (top - low)});
        top += (high - low) + opt.ComponentGap;
    }
    return positions;
}

}  // namespace brelk::flow::layout
