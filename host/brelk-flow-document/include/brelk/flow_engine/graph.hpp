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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/port.hpp"

namespace brelk::flow {

// A hash of texts that looks up keys of std::string by a std::string_view (with std::equal_to<>).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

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
    struct Edge {
        std::string toNode;
        bool into_loop_back = false;
    };

    // The hash of a (node id, port) pair.
    struct PortHash {
        std::size_t operator()(const std::pair<std::string, std::string>& port) const noexcept {
            const std::size_t node = std::hash<std::string_view>{}(port.first);
            return node ^ (std::hash<std::string_view>{}(port.second) + 0x9e3779b97f4a7c15ULL + (node << 6) + (node >> 2));
        }
    };

    bool reaches(std::string_view from, std::string_view target) const;

    NodeMap nodes_;
    ConnectionMap connections_;
    // Accepted connections by source node, and the inputs already fed: (toNode, toPort).
    // Only looked up, never walked in order.
    std::unordered_map<std::string, std::vector<Edge>, TextHash, std::equal_to<>> outgoing_;
    std::unordered_set<std::pair<std::string, std::string>, PortHash> fed_inputs_;
};

}  // namespace brelk::flow
