/*
 * Builds a NodeRegistry whose node types, ports and parameters come from the flow engine's
 * catalogue functions. Each type id gets a factory, and the factory creates one node at
 * construction to derive its definition. A node stores only its type id and asks the catalogue
 * again on each call, converting the answer into the core types. Port lookups go through the
 * parameter defaults first, so the catalogue sees a value for every parameter it declares.
 */
#pragma once

// A registry of the host's 34 node types, read from the host's catalogue tables: the test
// stand-in for the desktop's own catalogue when flows must mean the same on both sides.

#include <memory>
#include <string>

#include "brelk/core/node_registry.hpp"
#include "brelk/flow_engine/catalogue.hpp"
#include "brelk/flow_engine/ports.hpp"

namespace brelk::core::testing {

// The switch has no default label, which lets a compiler warn when a new kind is added without a
// mapping.
inline PortKind core_kind(flow::PortKind kind) {
    switch (kind) {
        case flow::PortKind::text:
            return PortKind::Text;
        case flow::PortKind::json:
            return PortKind::Json;
        case flow::PortKind::path:
            return PortKind::Path;
        case flow::PortKind::binary:
            return PortKind::Binary;
    }
    // Reached only by a value outside the four named kinds, which is then treated as Json.
    return PortKind::Json;
}

// Asks the catalogue for one side's ports under the given parameters. When the lookup yields no
// result the list is empty, so a caller can't tell that from a type without ports.
inline ReadOnlyList<PortDescriptor> host_ports(std::string_view type,
                                               const ParameterMap& parameters, bool inputs) {
    // The engine has its own map type, so the entries are copied across before the call.
    flow::ParameterMap host(parameters.begin(), parameters.end());
    const auto ports = inputs ? flow::nodes::default_input_ports(type, host)
                              : flow::nodes::default_output_ports(type, host);
    std::vector<PortDescriptor> out;
    if (ports) {
        for (const auto& p : *ports) {
            out.push_back(PortDescriptor{p.Name, core_kind(p.Kind), p.Required,
                                         static_cast<std::int32_t>(p.MaxBurst), p.AcceptsBackEdge,
                                         static_cast<std::int32_t>(p.MinBurst)});
        }
    }
    return MakeList(std::move(out));
}

// Each type offers parameter-dependent ports, even where its ports happen to be fixed; Inputs and
// Outputs are the same lookup with defaults alone.
class HostNode : public INode, public IDynamicPorts, public IDynamicOutputs {
  public:
    explicit HostNode(std::string type) : type_(std::move(type)) {}
    NodeDescriptor Descriptor() const override { return {type_, type_, "", "", ""}; }
    ReadOnlyList<PortDescriptor> Inputs() const override {
        return host_ports(type_, defaults(), true);
    }
    ReadOnlyList<PortDescriptor> Outputs() const override {
        return host_ports(type_, defaults(), false);
    }
    ReadOnlyList<ParameterDescriptor> Parameters() const override {
        std::vector<ParameterDescriptor> out;
        // value() needs a type the catalogue knows; the ids come from node_type_ids() or from the
        // two names fixed below. The list is copied, so the loop doesn't depend on the lifetime of
        // the call's result.
        const auto specs = flow::nodes::default_parameters(type_).value();
        for (const auto& p : specs) {
            out.push_back(ParameterDescriptor{p.Name, PortKind::Text, false, p.Default,
                                              std::nullopt, std::nullopt, ParameterEditor::Auto,
                                              nullptr, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, false, false, true});
        }
        return MakeList(std::move(out));
    }
    ReadOnlyList<PortDescriptor> ResolveInputs(const ParameterMap& parameters) const override {
        return host_ports(type_, with_defaults(parameters), true);
    }
    ReadOnlyList<PortDescriptor> ResolveOutputs(const ParameterMap& parameters) const override {
        return host_ports(type_, with_defaults(parameters), false);
    }

  private:
    ParameterMap defaults() const { return with_defaults({}); }
    // Completes the given parameters without changing them: emplace leaves an existing key alone,
    // so {a: 1} with defaults {a: 0, b: 2} gives {a: 1, b: 2}.
    ParameterMap with_defaults(const ParameterMap& given) const {
        ParameterMap all = given;
        const auto specs = flow::nodes::default_parameters(type_).value();
        for (const auto& p : specs) all.emplace(p.Name, p.Default);
        return all;
    }
    std::string type_;
};

// Adds the entry interface to the node; a plain HostNode with the same type id would not be
// recognisable as an IFlowEntry.
struct HostEntryNode final : HostNode, IFlowEntry {
    HostEntryNode() : HostNode("flow.input") {}
};
struct HostResultNode final : HostNode, IFlowResult {
    HostResultNode() : HostNode("flow.result") {}
};

class HostNodeFactory final : public INodeFactory {
  public:
    // Create() reads type_ while definition_ is being initialised, so type_ must stay declared
    // before definition_.
    explicit HostNodeFactory(std::string type)
        : type_(std::move(type)), definition_(NodeDefinition::FromNode(*Create())) {}
    const NodeDefinition& Definition() const override { return definition_; }
    // The two special ids get the classes with the extra interfaces; any other id gets a plain
    // HostNode, without a check that the catalogue knows it.
    std::unique_ptr<INode> Create() const override {
        if (type_ == "flow.input") return std::make_unique<HostEntryNode>();
        if (type_ == "flow.result") return std::make_unique<HostResultNode>();
        return std::make_unique<HostNode>(type_);
    }

  private:
    std::string type_;
    NodeDefinition definition_;
};

// Each call builds a new registry, so callers don't share one unless they keep the pointer.
inline std::shared_ptr<NodeRegistry> host_catalogue_registry() {
    auto registry = std::make_shared<NodeRegistry>();
    for (const auto type : flow::nodes::node_type_ids()) {
        (void)registry->Register(std::make_shared<HostNodeFactory>(std::string(type)));
    }
    return registry;
}

}  // namespace brelk::core::testing
