#include "brelk/flow_engine/graph.hpp"

#include <set>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/catalogue.hpp"
#include "brelk/flow_engine/ports.hpp"

namespace brelk::flow {
namespace {

bool is_trigger_source(std::string_view typeId) {
    return typeId == "trigger.timer" || typeId == "trigger.manual" || typeId == "trigger.http" ||
           typeId == "trigger.file" || typeId == "git.trigger";
}

std::unexpected<Error> refuse(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

std::string graph_quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

const PortDescriptor* find_port(const std::vector<PortDescriptor>& ports, std::string_view name) {
    for (const auto& port : ports) {
        if (port.Name == name) return &port;
    }
    return nullptr;
}

bool kinds_compatible(PortKind out, PortKind in) {
    return out == in || in == PortKind::json || (out == PortKind::json && in == PortKind::text);
}

}  // namespace

const PortDescriptor* NodeModel::input(std::string_view name) const {
    return find_port(inputs, name);
}
const PortDescriptor* NodeModel::output(std::string_view name) const {
    return find_port(outputs, name);
}

Status GraphModel::add_node(std::string id, std::string typeId,
                            const std::optional<ParameterMap>& parameters,
                            std::optional<Position> position) {
    if (common::text::is_blank(id)) return refuse("a node is missing 'id'.");
    if (common::text::is_blank(typeId))
        return refuse("node " + graph_quoted(id) + " is missing 'typeId'.");
    if (!nodes::is_known_node_type(typeId)) {
        if (is_trigger_source(typeId)) {
            return refuse("node " + graph_quoted(id) + " uses trigger source " + graph_quoted(typeId) +
                          " \u2014 persistent triggers require the Brelk Runtime; this build runs "
                          "one-shot flows only.");
        }
        return refuse("node " + graph_quoted(id) + ": unknown node type " + graph_quoted(typeId) + ".");
    }
    if (id == "var" || id == "secret") {
        return refuse("node id " + graph_quoted(id) + " is reserved (it collides with the {{" + id +
                      ".\u2026}} template namespace).");
    }
    // Where the node goes: the same place tells whether its id is taken.
    const auto place = nodes_.lower_bound(id);
    if (place != nodes_.end() && place->first == id) return refuse("duplicate node id " + graph_quoted(id) + ".");

    auto specs = nodes::default_parameters(typeId);
    if (!specs) return std::unexpected(specs.error());
    NodeModel node;
    for (auto& spec : *specs)
        node.parameters.emplace(std::move(spec.Name), std::move(spec.Default));
    if (parameters) {
        for (const auto& [name, value] : *parameters) {
            const auto it = node.parameters.find(name);
            if (it == node.parameters.end()) {
                return refuse("node " + graph_quoted(id) + " (" + typeId + "): unknown parameter " +
                              graph_quoted(name) + ".");
            }
            it->second = value;
        }
    }
    auto inputs = nodes::default_input_ports(typeId, node.parameters);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = nodes::default_output_ports(typeId, node.parameters);
    if (!outputs) return std::unexpected(outputs.error());
    node.inputs = std::move(*inputs);
    node.outputs = std::move(*outputs);
    node.position = position.value_or(Position{});
    node.id = id;
    node.typeId = std::move(typeId);
    nodes_.emplace_hint(place, std::move(id), std::move(node));
    return {};
}

Status GraphModel::add_connection(std::string id, std::string fromNode, std::string fromPort,
                                  std::string toNode, std::string toPort,
                                  std::optional<std::int32_t> capacity) {
    using common::text::is_blank;
    if (is_blank(id)) return refuse("a connection is missing 'id'.");
    // The connection's name is built only for a refusal.
    const auto name = [&id] { return "connection " + graph_quoted(id); };
    if (is_blank(fromNode) || is_blank(fromPort) || is_blank(toNode) || is_blank(toPort)) {
        return refuse(name() + " is missing an endpoint field.");
    }
    const auto place = connections_.lower_bound(id);
    if (place != connections_.end() && place->first == id)
        return refuse("duplicate connection id " + graph_quoted(id) + ".");
    const NodeModel* from = node(fromNode);
    const NodeModel* to = node(toNode);
    if (!from || !to) {
        return refuse(name() + ": endpoint node not found (" + graph_quoted(fromNode) + " -> " +
                      graph_quoted(toNode) + ").");
    }
    const PortDescriptor* out = from->output(fromPort);
    const PortDescriptor* in = to->input(toPort);
    if (!out || !in) {
        return refuse(name() + ": port not found (output " + graph_quoted(fromPort) + " on " +
                      graph_quoted(fromNode) + ", input " + graph_quoted(toPort) + " on " + graph_quoted(toNode) +
                      ").");
    }
    if (!kinds_compatible(out->Kind, in->Kind)) {
        return refuse(name() + ": incompatible port kinds (" + graph_quoted(fromNode + "." + fromPort) +
                      " -> " + graph_quoted(toNode + "." + toPort) + ").");
    }
    if (fromNode == toNode) return refuse(name() + ": self-loop on node " + graph_quoted(fromNode) + ".");
    auto fed_key = std::pair{toNode, toPort};
    if (fed_inputs_.contains(fed_key)) {
        return refuse(name() + ": input " + graph_quoted(toNode + "." + toPort) +
                      " already has an inbound connection.");
    }
    const bool into_loop_back = in->AcceptsBackEdge;
    if (!into_loop_back && reaches(toNode, fromNode)) {
        return refuse(name() + ": would create a cycle (" + graph_quoted(fromNode) + " -> " +
                      graph_quoted(toNode) + ").");
    }

    fed_inputs_.insert(std::move(fed_key));
    outgoing_[fromNode].push_back(Edge{toNode, into_loop_back});
    ConnectionModel connection{
        id,      std::move(fromNode), std::move(fromPort), std::move(toNode), std::move(toPort),
        capacity};
    connections_.emplace_hint(place, std::move(id), std::move(connection));
    return {};
}

// Depth-first search on an explicit stack along accepted connections, not following
// connections into loop-back inputs.
bool GraphModel::reaches(std::string_view from, std::string_view target) const {
    if (from == target) return true;
    // A node with no connections out of it yet (every new node of a chain written in order)
    // reaches nothing else.
    if (!outgoing_.contains(from)) return false;
    std::vector<std::string_view> stack{from};
    std::set<std::string_view> visited{from};
    while (!stack.empty()) {
        const std::string_view current = stack.back();
        stack.pop_back();
        if (current == target) return true;
        const auto it = outgoing_.find(current);
        if (it == outgoing_.end()) continue;
        for (const Edge& edge : it->second) {
            if (edge.into_loop_back) continue;
            if (visited.insert(edge.toNode).second) stack.push_back(edge.toNode);
        }
    }
    return false;
}

const NodeModel* GraphModel::node(std::string_view id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

const ConnectionModel* GraphModel::connection(std::string_view id) const {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

bool GraphModel::set_position(std::string_view id, Position position) {
    const auto it = nodes_.find(id);
    if (it == nodes_.end()) return false;
    it->second.position = position;
    return true;
}

}  // namespace brelk::flow
