#include "brelk/core/graph_model.hpp"

#include <unordered_set>

#include "brelk/common/text.hpp"
#include "brelk/core/ulid.hpp"

namespace brelk::core {
namespace {

const ReadOnlyList<PortDescriptor>& or_empty(const ReadOnlyList<PortDescriptor>& list) {
    static const ReadOnlyList<PortDescriptor> empty = MakeList<PortDescriptor>({});
    return list ? list : empty;
}

const PortDescriptor* named(const ReadOnlyList<PortDescriptor>& ports, std::string_view name) {
    for (const PortDescriptor& p : *ports) {
        if (p.Name == name) return &p;
    }
    return nullptr;
}

bool is_reserved(std::string_view id) { return id == "var" || id == "secret"; }

ParameterMap defaults_of(const NodeDefinition& definition) {
    ParameterMap parameters;
    if (definition.Parameters) {
        for (const ParameterDescriptor& p : *definition.Parameters)
            parameters.emplace(p.Name, p.Default);
    }
    return parameters;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

NodeModel::NodeModel(std::string id, std::string typeId, double x, double y,
                     ReadOnlyList<PortDescriptor> inputs, ReadOnlyList<PortDescriptor> outputs,
                     const ParameterMap& parameters)
    : id_(std::move(id)),
      type_id_(std::move(typeId)),
      x_(x),
      y_(y),
      inputs_(or_empty(inputs)),
      outputs_(or_empty(outputs)),
      parameters_(parameters) {}

const PortDescriptor* NodeModel::Input(std::string_view name) const { return named(inputs_, name); }
const PortDescriptor* NodeModel::Output(std::string_view name) const {
    return named(outputs_, name);
}

std::expected<void, InvalidArgument> NodeModel::SetParameter(std::string_view name,
                                                             std::optional<std::string> value) {
    const auto it = parameters_.find(name);
    if (it == parameters_.end()) {
        return std::unexpected(InvalidArgument{
            "Node '" + type_id_ + "' has no parameter '" + std::string(name) + "'.", "name"});
    }
    it->second = std::move(value);
    return {};
}

std::string ToString(const ConnectionModel& c) {
    return "ConnectionModel { Id = " + c.Id + ", FromNode = " + c.FromNode +
           ", FromPort = " + c.FromPort + ", ToNode = " + c.ToNode + ", ToPort = " + c.ToPort +
           ", Capacity = " + (c.Capacity ? std::to_string(*c.Capacity) : std::string()) + " }";
}

GraphModel::GraphModel(std::shared_ptr<const NodeRegistry> registry)
    : registry_(std::move(registry)) {}

NodeModel* GraphModel::Node(std::string_view id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second.get();
}

std::expected<std::shared_ptr<NodeModel>, UnknownNodeTypeException> GraphModel::make_node(
    std::string id, std::string_view typeId, double x, double y, ParameterMap parameters) const {
    auto inputs = registry_->ResolveInputs(typeId, parameters);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = registry_->ResolveOutputs(typeId, parameters);
    if (!outputs) return std::unexpected(outputs.error());
    return std::make_shared<NodeModel>(std::move(id), std::string(typeId), x, y, std::move(*inputs),
                                       std::move(*outputs), parameters);
}

std::expected<std::shared_ptr<NodeModel>, FlowModelError> GraphModel::AddNode(
    std::string_view typeId, double x, double y, std::optional<std::string> nodeId) {
    const auto factory = registry_->Factory(typeId);
    if (!factory) return std::unexpected(factory.error());
    const auto refuse = [](std::string message) {
        return std::unexpected(InvalidArgument{std::move(message), {}});
    };
    const auto already_has = [&](const NodeRegistry::TypeSet& types) {
        if (!types.contains(typeId)) return false;
        for (const auto& [id, node] : nodes_) {
            if (types.contains(node->TypeId())) return true;
        }
        return false;
    };
    if (already_has(registry_->FlowEntryTypes()))
        return refuse("a flow can contain at most one flow input.");
    if (already_has(registry_->FlowResultTypes()))
        return refuse("a flow can contain at most one flow result.");
    std::string id;
    if (nodeId) {
        id = std::move(*nodeId);
        if (common::text::is_blank(id)) return refuse("node id must be non-empty.");
        if (is_reserved(id)) {
            return refuse("node id '" + id + "' is reserved (collides with the {{" + id +
                          ".\u2026}} template namespace).");
        }
        if (nodes_.contains(id)) return refuse("duplicate node id '" + id + "'.");
    } else {
        id = "n_" + Ulid::NewId();
    }
    auto node = make_node(id, typeId, x, y, defaults_of((*factory)->Definition()));
    if (!node) return std::unexpected(node.error());
    nodes_.emplace(std::move(id), *node);
    return *node;
}

std::expected<void, FlowModelError> GraphModel::LoadNode(std::string_view nodeId,
                                                         std::string_view typeId, double x,
                                                         double y,
                                                         std::span<const ParameterEntry> entries) {
    const auto refuse = [](std::string message) {
        return std::unexpected(FlowFormatException(message));
    };
    const std::string id(nodeId);
    if (common::text::is_blank(id)) return refuse("node id must be non-empty.");
    if (is_reserved(id)) {
        return refuse("node id '" + id + "' is reserved (it collides with the {{" + id +
                      ".\u2026}} template namespace).");
    }
    if (nodes_.contains(id)) return refuse("duplicate node id '" + id + "'.");
    const auto factory = registry_->Factory(typeId);
    if (!factory) return std::unexpected(factory.error());
    ParameterMap parameters = defaults_of((*factory)->Definition());
    for (const auto& [name, value] : entries) {
        const auto it = parameters.find(name);
        if (it == parameters.end()) {
            return refuse("node '" + id + "' (" + std::string(typeId) + "): unknown parameter '" +
                          name + "'.");
        }
        it->second = value;
    }
    auto node = make_node(id, typeId, x, y, std::move(parameters));
    if (!node) return std::unexpected(node.error());
    nodes_.emplace(id, std::move(*node));
    return {};
}

std::vector<ConnectionModel> GraphModel::RemoveNode(std::string_view nodeId) {
    std::vector<ConnectionModel> removed;
    const auto it = nodes_.find(nodeId);
    if (it == nodes_.end()) return removed;
    const std::string id = it->first;
    nodes_.erase(it);
    std::erase_if(connections_, [&](const auto& entry) {
        const ConnectionModel& c = entry.second;
        if (c.FromNode != id && c.ToNode != id) return false;
        unindex(c);
        removed.push_back(c);
        return true;
    });
    return removed;
}

std::expected<ConnectionModel, std::string> GraphModel::TryConnect(
    std::string_view fromNode, std::string_view fromPort, std::string_view toNode,
    std::string_view toPort, std::optional<std::int32_t> capacity,
    std::optional<std::string> connectionId) {
    const ConnectionValidation code = ValidateConnection(fromNode, fromPort, toNode, toPort);
    if (code != ConnectionValidation::Valid) {
        return std::unexpected(DescribeFailure("(new)", code, fromNode, fromPort, toNode, toPort));
    }
    std::string id;
    if (connectionId) {
        id = std::move(*connectionId);
        if (common::text::is_blank(id))
            return std::unexpected(std::string("connection id must be non-empty."));
        if (connections_.contains(id))
            return std::unexpected("duplicate connection id '" + id + "'.");
    } else {
        id = "c_" + Ulid::NewId();
    }
    ConnectionModel c{id,
                      std::string(fromNode),
                      std::string(fromPort),
                      std::string(toNode),
                      std::string(toPort),
                      capacity};
    index(c);
    connections_.emplace(std::move(id), c);
    return c;
}

std::expected<ConnectionModel, FlowFormatException> GraphModel::LoadConnection(
    std::string_view connectionId, std::string_view fromNode, std::string_view fromPort,
    std::string_view toNode, std::string_view toPort, std::optional<std::int32_t> capacity) {
    const std::string id(connectionId);
    if (common::text::is_blank(id))
        return std::unexpected(FlowFormatException("connection id must be non-empty."));
    if (connections_.contains(id))
        return std::unexpected(FlowFormatException("duplicate connection id '" + id + "'."));
    const ConnectionValidation code = ValidateConnection(fromNode, fromPort, toNode, toPort);
    if (code != ConnectionValidation::Valid) {
        return std::unexpected(
            FlowFormatException(DescribeFailure(id, code, fromNode, fromPort, toNode, toPort)));
    }
    ConnectionModel c{id,
                      std::string(fromNode),
                      std::string(fromPort),
                      std::string(toNode),
                      std::string(toPort),
                      capacity};
    index(c);
    connections_.emplace(id, c);
    return c;
}

bool GraphModel::RemoveConnection(std::string_view connectionId) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end()) return false;
    unindex(it->second);
    connections_.erase(it);
    return true;
}

std::vector<ConnectionModel> GraphModel::ReconcileInputs(std::string_view nodeId) {
    return reconcile(nodeId, true);
}

std::vector<ConnectionModel> GraphModel::ReconcileOutputs(std::string_view nodeId) {
    return reconcile(nodeId, false);
}

std::vector<ConnectionModel> GraphModel::reconcile(std::string_view nodeId, bool inputs) {
    std::vector<ConnectionModel> removed;
    NodeModel* node = Node(nodeId);
    if (!node) return removed;
    auto ports = inputs ? registry_->ResolveInputs(node->TypeId(), node->Parameters())
                        : registry_->ResolveOutputs(node->TypeId(), node->Parameters());
    if (!ports)
        return removed;  // the type was registered when the node was made; types are never removed
    (inputs ? node->inputs_ : node->outputs_) = or_empty(*ports);
    std::erase_if(connections_, [&](const auto& entry) {
        const ConnectionModel& c = entry.second;
        if ((inputs ? c.ToNode : c.FromNode) != node->Id()) return false;
        const NodeModel* from = Node(c.FromNode);
        const NodeModel* to = Node(c.ToNode);
        const PortDescriptor* output = from ? from->Output(c.FromPort) : nullptr;
        const PortDescriptor* input = to ? to->Input(c.ToPort) : nullptr;
        if (input && output && IsCompatible(output->Kind, input->Kind)) return false;
        unindex(c);
        removed.push_back(c);
        return true;
    });
    return removed;
}

ConnectionValidation GraphModel::ValidateConnection(std::string_view fromNode,
                                                    std::string_view fromPort,
                                                    std::string_view toNode,
                                                    std::string_view toPort) const {
    const NodeModel* from = Node(fromNode);
    const NodeModel* to = Node(toNode);
    if (!from || !to) return ConnectionValidation::EndpointNotFound;
    const PortDescriptor* output = from->Output(fromPort);
    const PortDescriptor* input = to->Input(toPort);
    if (!output || !input) return ConnectionValidation::PortNotFound;
    if (!IsCompatible(output->Kind, input->Kind)) return ConnectionValidation::IncompatibleKinds;
    if (fromNode == toNode) return ConnectionValidation::SelfLoop;
    if (occupied_.contains(std::pair<std::string, std::string>(toNode, toPort)))
        return ConnectionValidation::InputOccupied;
    if (input->AcceptsBackEdge) return ConnectionValidation::Valid;
    return CreatesCycle(fromNode, toNode) ? ConnectionValidation::Cycle
                                          : ConnectionValidation::Valid;
}

std::string GraphModel::DescribeFailure(std::string_view connectionId, ConnectionValidation code,
                                        std::string_view fromNode, std::string_view fromPort,
                                        std::string_view toNode, std::string_view toPort) {
    std::string reason;
    switch (code) {
        case ConnectionValidation::EndpointNotFound:
            reason =
                "endpoint node not found (" + quoted(fromNode) + " -> " + quoted(toNode) + ").";
            break;
        case ConnectionValidation::PortNotFound:
            reason = "port not found (output " + quoted(fromPort) + " on " + quoted(fromNode) +
                     ", input " + quoted(toPort) + " on " + quoted(toNode) + ").";
            break;
        case ConnectionValidation::IncompatibleKinds:
            reason = "incompatible port kinds ('" + std::string(fromNode) + "." +
                     std::string(fromPort) + "' -> '" + std::string(toNode) + "." +
                     std::string(toPort) + "').";
            break;
        case ConnectionValidation::SelfLoop:
            reason = "self-loop on node " + quoted(fromNode) + ".";
            break;
        case ConnectionValidation::InputOccupied:
            reason = "input '" + std::string(toNode) + "." + std::string(toPort) +
                     "' already has an inbound connection.";
            break;
        case ConnectionValidation::Cycle:
            reason = "would create a cycle (" + quoted(fromNode) + " -> " + quoted(toNode) + ").";
            break;
        default:
            reason = "invalid.";
            break;
    }
    return "connection '" + std::string(connectionId) + "': " + reason;
}

bool GraphModel::IsCompatible(PortKind output, PortKind input) {
    return core::IsCompatible(output, input);
}

bool GraphModel::feeds_back_edge(const ConnectionModel& c) const {
    const NodeModel* target = Node(c.ToNode);
    const PortDescriptor* input = target ? target->Input(c.ToPort) : nullptr;
    return input && input->AcceptsBackEdge;
}

bool GraphModel::CreatesCycle(std::string_view fromNode, std::string_view toNode) const {
    std::vector<std::string_view> stack{toNode};
    std::unordered_set<std::string_view> visited;
    while (!stack.empty()) {
        const std::string_view id = stack.back();
        stack.pop_back();
        if (id == fromNode) return true;
        if (!visited.insert(id).second) continue;
        const auto it = outgoing_.find(id);
        if (it == outgoing_.end()) continue;
        for (const std::string& connection : it->second) {
            const ConnectionModel& c = connections_.find(connection)->second;
            if (!feeds_back_edge(c)) stack.push_back(c.ToNode);
        }
    }
    return false;
}

void GraphModel::index(const ConnectionModel& c) {
    outgoing_[c.FromNode].insert(c.Id);
    occupied_.emplace(c.ToNode, c.ToPort);
}

void GraphModel::unindex(const ConnectionModel& c) {
    if (const auto it = outgoing_.find(c.FromNode); it != outgoing_.end()) {
        it->second.erase(c.Id);
        if (it->second.empty()) outgoing_.erase(it);
    }
    occupied_.erase(std::pair<std::string, std::string>(c.ToNode, c.ToPort));
}

}  // namespace brelk::core
