#pragma once

// The node-and-connection graph of a flow. Every addition is checked against the node
// catalogue and what the graph already holds; a refusal leaves the graph unchanged.
//
//     GraphModel g;
//     if (auto ok = g.add_node("a", "input.value", std::nullopt, std::nullopt); !ok) {
//         show(ok.error().message);   // "duplicate node id 'a'." ...
//     }
//     g.add_connection("c1", "a", "value", "b", "a", std::nullopt);
//
// Node and connection ids are kept exactly as given (not trimmed); both maps iterate in
// ascending byte order of the id.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/port.hpp"

namespace brelk::flow {

struct Position {
    double x = 0;
    double y = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

struct NodeModel {
    std::string id;
    std::string typeId;
    ParameterMap parameters;  // every declared parameter, defaults merged with given values
    std::vector<PortDescriptor> inputs;
    std::vector<PortDescriptor> outputs;
    Position position;

    const PortDescriptor* input(std::string_view name) const;
    const PortDescriptor* output(std::string_view name) const;

    friend bool operator==(const NodeModel&, const NodeModel&) = default;
};

struct ConnectionModel {
    std::string id;
    std::string fromNode;
    std::string fromPort;
    std::string toNode;
    std::string toPort;
    std::optional<std::int32_t> capacity;

    friend bool operator==(const ConnectionModel&, const ConnectionModel&) = default;
};

class GraphModel {
  public:
    using NodeMap = std::map<std::string, NodeModel, std::less<>>;
    using ConnectionMap = std::map<std::string, ConnectionModel, std::less<>>;

    GraphModel() = default;
    // A copy builds its own lookup tables over its own nodes.
    GraphModel(const GraphModel& other);
    GraphModel& operator=(const GraphModel& other);
    GraphModel(GraphModel&& other) noexcept;
    GraphModel& operator=(GraphModel&& other) noexcept;
    ~GraphModel() = default;

    // Checks, in order: blank id, blank type, unknown or trigger type, reserved id,
    // duplicate id, undeclared parameter; then computes the ports.
    Status add_node(std::string id, std::string typeId,
                    const std::optional<ParameterMap>& parameters,
                    std::optional<Position> position);

    // Checks, in order: blank id, blank endpoint, duplicate id, unknown node, unknown port,
    // incompatible kinds, self-loop, occupied input, cycle (not into loop-back inputs).
    Status add_connection(std::string id, std::string fromNode, std::string fromPort,
                          std::string toNode, std::string toPort,
                          std::optional<std::int32_t> capacity);

    const NodeModel* node(std::string_view id) const;
    const ConnectionModel* connection(std::string_view id) const;
    const NodeMap& nodes() const { return nodes_; }
    const ConnectionMap& connections() const { return connections_; }

    // Moves a node; false when there is no such node.
    bool set_position(std::string_view id, Position position);

    friend bool operator==(const GraphModel& a, const GraphModel& b) {
        return a.nodes_ == b.nodes_ && a.connections_ == b.connections_;
    }

  private:
    static constexpr std::uint32_t no_edge = UINT32_MAX;

    // A node as the checks of a connection see it: the node in nodes_ (whose place never
    // changes), its id's hash, the first of its connections out, and which of its first 64
    // inputs are already fed.
    struct Slot {
        NodeModel* node = nullptr;
        std::size_t hash = 0;
        std::uint32_t first_out = no_edge;
        std::uint64_t fed = 0;
    };
    // An accepted connection from one slot to another, linked to the next one out of the
    // same slot.
    struct Edge {
        std::uint32_t to = 0;
        std::uint32_t next = no_edge;
        bool into_loop_back = false;
    };

    // The slot of a node id, or nothing.
    std::optional<std::uint32_t> find_slot(std::string_view id) const;
    void add_slot(NodeModel& node);
    void grow_table();
    // Whether an input of a slot has its connection already; feed() gives it one.
    bool feeds(std::uint32_t slot, std::size_t input) const;
    void feed(std::uint32_t slot, std::size_t input);
    void add_edge(std::uint32_t from, std::uint32_t to, bool into_loop_back);
    void rebuild_index();
    // Empties the lookup tables; clear() empties the maps too.
    void clear_index() noexcept;
    void clear() noexcept;
    bool reaches(std::uint32_t from, std::uint32_t target);

    NodeMap nodes_;
    ConnectionMap connections_;
    // The lookup tables beside the ordered maps, derived from them.
    std::vector<Slot> slots_;
    // Open addressing over slots_: slot index + 1, 0 for a free place; a power of two long.
    std::vector<std::uint32_t> table_;
    std::vector<Edge> edges_;
    // Fed inputs past the first 64 of a node: slot << 32 | input.
    std::unordered_set<std::uint64_t> fed_beyond_;
    // The cycle walk's marks: a slot is seen in this walk when its mark is walk_.
    std::vector<std::uint32_t> seen_;
    std::uint32_t walk_ = 0;
};

}  // namespace brelk::flow
