#pragma once

// The editable graph of one flow: nodes and connections bound to the node registry, with
// its rules checked at every change. Two doors lead in. The loading door takes ids from a
// file and refuses with a FlowFormatException:
//
//     graph.LoadNode("fetch", "http.request", 80, 80, entries);
//     graph.LoadConnection("c1", "fetch", "body", "show", "in", std::nullopt);
//
// The editing door makes fresh ids and reports refusals for the editor to show:
//
//     auto node = graph.AddNode("text.concat", 120, 40);            // id "n_01J..."
//     auto link = graph.TryConnect("a", "out", "b", "in");
//     if (!link) show(link.error());   // "connection '(new)': input 'b.in' already has ..."
//
// A refused change leaves the graph as it was. Used from one thread.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/core/flow_errors.hpp"
#include "brelk/core/node_registry.hpp"

namespace brelk::core {

class GraphModel;

class NodeModel {
  public:
    // Copies the parameter map.
    NodeModel(std::string id, std::string typeId, double x, double y,
              ReadOnlyList<PortDescriptor> inputs, ReadOnlyList<PortDescriptor> outputs,
              const ParameterMap& parameters);

    const std::string& Id() const { return id_; }
    const std::string& TypeId() const { return type_id_; }
    double X() const { return x_; }
    double Y() const { return y_; }
    void SetX(double x) { x_ = x; }
    void SetY(double y) { y_ = y; }
    // Never null: a list of no ports is empty.
    const ReadOnlyList<PortDescriptor>& Inputs() const { return inputs_; }
    const ReadOnlyList<PortDescriptor>& Outputs() const { return outputs_; }
    const ParameterMap& Parameters() const { return parameters_; }

    // The first port of that name, or null.
    const PortDescriptor* Input(std::string_view name) const;
    const PortDescriptor* Output(std::string_view name) const;

    // Sets a declared parameter (none allowed); the caller reconciles the ports next.
    // "Node '<type id>' has no parameter '<name>'." for an undeclared one.
    std::expected<void, InvalidArgument> SetParameter(std::string_view name,
                                                      std::optional<std::string> value);

  private:
    friend class GraphModel;

    std::string id_;
    std::string type_id_;
    double x_ = 0;
    double y_ = 0;
    ReadOnlyList<PortDescriptor> inputs_;
    ReadOnlyList<PortDescriptor> outputs_;
    ParameterMap parameters_;
};

struct ConnectionModel {
    std::string Id;
    std::string FromNode;
    std::string FromPort;
    std::string ToNode;
    std::string ToPort;
    std::optional<std::int32_t> Capacity;  // kept and written back, never checked here

    friend bool operator==(const ConnectionModel&, const ConnectionModel&) = default;
};

std::string ToString(const ConnectionModel& value);

// Why a connection cannot be made; the checks run in this order.
enum class ConnectionValidation : std::int32_t {
    Valid = 0,
    EndpointNotFound = 1,
    PortNotFound = 2,
    IncompatibleKinds = 3,
    SelfLoop = 4,
    InputOccupied = 5,
    Cycle = 6,
};

class GraphModel {
  public:
    using NodeMap = std::map<std::string, std::shared_ptr<NodeModel>, OrdinalLess>;
    using ConnectionMap = std::map<std::string, ConnectionModel, OrdinalLess>;
    using ParameterEntry = std::pair<std::string, std::optional<std::string>>;

    explicit GraphModel(std::shared_ptr<const NodeRegistry> registry);
    GraphModel(const GraphModel&) = delete;
    GraphModel& operator=(const GraphModel&) = delete;
    GraphModel(GraphModel&&) = default;
    GraphModel& operator=(GraphModel&&) = default;

    const NodeRegistry& Registry() const { return *registry_; }
    const NodeMap& Nodes() const { return nodes_; }
    const ConnectionMap& Connections() const { return connections_; }
    NodeModel* Node(std::string_view id) const;

    // A new node with its declared defaults; its id is "n_" and a new ULID unless given.
    // Fails with UnknownNodeTypeException or InvalidArgument.
    std::expected<std::shared_ptr<NodeModel>, FlowModelError> AddNode(
        std::string_view typeId, double x, double y,
        std::optional<std::string> nodeId = std::nullopt);

    // A node read from a file: the declared defaults, then the given entries in order.
    // Fails with FlowFormatException or UnknownNodeTypeException. Two entry nodes load.
    std::expected<void, FlowModelError> LoadNode(std::string_view nodeId, std::string_view typeId,
                                                 double x, double y,
                                                 std::span<const ParameterEntry> parameters);

    // The connections removed with the node; none for an unknown id.
    std::vector<ConnectionModel> RemoveNode(std::string_view nodeId);

    // A new connection, or the refusal's text; its id is "c_" and a new ULID unless given.
    std::expected<ConnectionModel, std::string> TryConnect(
        std::string_view fromNode, std::string_view fromPort, std::string_view toNode,
        std::string_view toPort, std::optional<std::int32_t> capacity = std::nullopt,
        std::optional<std::string> connectionId = std::nullopt);

    // A connection read from a file: its id is checked first, then its endpoints.
    std::expected<ConnectionModel, FlowFormatException> LoadConnection(
        std::string_view connectionId, std::string_view fromNode, std::string_view fromPort,
        std::string_view toNode, std::string_view toPort, std::optional<std::int32_t> capacity);

    // Removes one connection; false when there is none of that id.
    bool RemoveConnection(std::string_view connectionId);

    // Recompute one node's ports from its parameters and remove the connections that no
    // longer fit; they come back in no particular order.
    std::vector<ConnectionModel> ReconcileInputs(std::string_view nodeId);
    std::vector<ConnectionModel> ReconcileOutputs(std::string_view nodeId);

    ConnectionValidation ValidateConnection(std::string_view fromNode, std::string_view fromPort,
                                            std::string_view toNode, std::string_view toPort) const;
    // "connection '<id>': " and the reason.
    static std::string DescribeFailure(std::string_view connectionId, ConnectionValidation code,
                                       std::string_view fromNode, std::string_view fromPort,
                                       std::string_view toNode, std::string_view toPort);
    static bool IsCompatible(PortKind output, PortKind input);
    // Whether a connection from `fromNode` into `toNode` would close a cycle through
    // connections not ending in back-edge inputs. Iterative: long chains do not recurse.
    bool CreatesCycle(std::string_view fromNode, std::string_view toNode) const;

  private:
    std::expected<std::shared_ptr<NodeModel>, UnknownNodeTypeException> make_node(
        std::string id, std::string_view typeId, double x, double y, ParameterMap parameters) const;
    bool feeds_back_edge(const ConnectionModel& c) const;
    std::vector<ConnectionModel> reconcile(std::string_view nodeId, bool inputs);
    // Keeps the two lookups below in step with connections_.
    void index(const ConnectionModel& c);
    void unindex(const ConnectionModel& c);

    std::shared_ptr<const NodeRegistry> registry_;
    NodeMap nodes_;
    ConnectionMap connections_;
    // Connection ids by source node, for the cycle check.
    std::map<std::string, std::set<std::string>, std::less<>> outgoing_;
    // The (node, input port) pairs that have an inbound connection.
    std::set<std::pair<std::string, std::string>> occupied_;
};

}  // namespace brelk::core
