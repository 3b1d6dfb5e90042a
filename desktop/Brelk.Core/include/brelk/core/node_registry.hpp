#pragma once

// The node types a flow may use: one factory per type id, checked once when registered.
//
//     auto registry = std::make_shared<NodeRegistry>();
//     if (auto ok = registry->Register(factory); !ok) log(ok.error().Message);
//     auto inputs = registry->ResolveInputs("text.concat", parameters);   // the node's ports
//
// Filled once, then only read: reads from several threads are safe under that discipline.

#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brelk/core/flow_errors.hpp"
#include "brelk/core/node.hpp"

namespace brelk::core {

// The door through which the catalogue fills a registry.
class INodeRegistry {
  public:
    virtual ~INodeRegistry() = default;
    virtual std::expected<void, InvalidArgument> Register(
        std::shared_ptr<const INodeFactory> factory) = 0;
};

class NodeRegistry final : public INodeRegistry {
  public:
    using TypeSet = std::set<std::string, OrdinalLess>;

    // Refuses, with the registry unchanged: a blank type id, a type id already registered,
    // a repeated input, output or parameter name, a Choice parameter without choices or
    // whose default is not among them.
    std::expected<void, InvalidArgument> Register(
        std::shared_ptr<const INodeFactory> factory) override;

    std::expected<std::shared_ptr<const INodeFactory>, UnknownNodeTypeException> Factory(
        std::string_view typeId) const;

    // The definitions in registration order; a new list on every call.
    std::vector<NodeDefinition> AvailableNodes() const;

    // The ports of a node of the type under the given parameters: a dynamic type computes
    // them from a new instance, a static one answers its definition's own lists.
    std::expected<ReadOnlyList<PortDescriptor>, UnknownNodeTypeException> ResolveInputs(
        std::string_view typeId, const ParameterMap& parameters) const;
    std::expected<ReadOnlyList<PortDescriptor>, UnknownNodeTypeException> ResolveOutputs(
        std::string_view typeId, const ParameterMap& parameters) const;

    const TypeSet& FlowEntryTypes() const { return entry_types_; }
    const TypeSet& FlowResultTypes() const { return result_types_; }

  private:
    const INodeFactory* find(std::string_view typeId) const;
    std::expected<ReadOnlyList<PortDescriptor>, UnknownNodeTypeException> resolve(
        std::string_view typeId, const ParameterMap& parameters, bool inputs) const;

    std::vector<std::shared_ptr<const INodeFactory>> factories_;  // registration order
    std::unordered_map<std::string, std::size_t> by_type_;
    TypeSet dynamic_inputs_;
    TypeSet dynamic_outputs_;
    TypeSet entry_types_;
    TypeSet result_types_;
};

}  // namespace brelk::core
