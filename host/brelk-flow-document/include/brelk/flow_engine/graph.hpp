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

    bool reaches(std::string_view from, std::string_view target) const;

    NodeMap nodes_;
    ConnectionMap connections_;
    // Accepted connections by source node, and the inputs already fed: (toNode, toPort).
    std::map<std::string, std::vector<Edge>, std::less<>> outgoing_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> fed_inputs_;
};

}  // namespace brelk::flow
