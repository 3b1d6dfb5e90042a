/*
 * Keeps node factories by type id and answers which ports a node type has for given parameters.
 * Register checks a factory's definition, stores the factory and creates one probe node to learn
 * which optional interfaces its nodes implement. The lookups read the index and the sets that
 * Register filled, so a type must be registered before it can be found. Port queries return the
 * static definition unless the type was marked dynamic, in which case a new node computes the
 * ports.
 */
#include "brelk/core/node_registry.hpp"

#include <algorithm>

#include "brelk/common/text.hpp"

namespace brelk::core {
namespace {

std::unexpected<InvalidArgument> registry_refuse(std::string message) {
    return std::unexpected(InvalidArgument{std::move(message), "factory"});
}

// The first name met a second time, in list order.
template <class T>
const std::string* repeated_name(const ReadOnlyList<T>& list) {
    // An absent list counts as one without repeats.
    if (!list) return nullptr;
    // The views, like the returned pointer, refer to names inside the list itself, so the list
    // must outlive both.
    std::set<std::string_view> seen;
    for (const T& item : *list) {
        if (!seen.insert(item.Name).second) return &item.Name;
    }
    return nullptr;
}

}  // namespace

// Each check of the definition runs before the first write to a member, so a refused factory
// leaves the registry as it was.
std::expected<void, InvalidArgument> NodeRegistry::Register(
    std::shared_ptr<const INodeFactory> factory) {
    if (!factory) return registry_refuse("Value cannot be null.");
    const NodeDefinition& definition = factory->Definition();
    const std::string& type = definition.TypeId();
    if (common::text::is_blank(type)) return registry_refuse("Node typeId must be non-empty.");
    if (by_type_.contains(type))
        return registry_refuse("A node with typeId '" + type + "' is already registered.");
    const auto duplicate = [&](const std::string* name, std::string_view what) {
        return registry_refuse("Node '" + type + "' declares duplicate " + std::string(what) +
                               " name '" + *name + "'.");
    };
    if (const auto* name = repeated_name(definition.Inputs)) return duplicate(name, "input port");
    if (const auto* name = repeated_name(definition.Outputs)) return duplicate(name, "output port");
    if (const auto* name = repeated_name(definition.Parameters))
        return duplicate(name, "parameter");
    if (definition.Parameters) {
        for (const ParameterDescriptor& p : *definition.Parameters) {
            if (p.Editor != ParameterEditor::Choice) continue;
            if (!p.Choices || p.Choices->empty()) {
                return registry_refuse("Node '" + type + "' parameter '" + p.Name +
                                       "' uses Choice editor but declares no Choices.");
            }
            // A Choice parameter may have no default, but a given one must equal a choice exactly:
            // with choices "a" and "b", the default "A" is refused.
            if (p.Default &&
                std::find(p.Choices->begin(), p.Choices->end(), *p.Default) == p.Choices->end()) {
                return registry_refuse("Node '" + type + "' parameter '" + p.Name + "' default '" +
                                       *p.Default + "' is not one of its Choices.");
            }
        }
    }

    // The index is taken before the push, so the first factory gets 0 and the second 1. These
    // indexes hold only while factories_ is neither reordered nor shortened.
    by_type_.emplace(type, factories_.size());
    factories_.push_back(factory);
    const std::unique_ptr<INode> probe = factory->Create();
    // The four marks are independent, and one type may get several. A null probe gets none,
    // because dynamic_cast of a null pointer yields null.
    if (dynamic_cast<const IDynamicPorts*>(probe.get())) dynamic_inputs_.insert(type);
    if (dynamic_cast<const IDynamicOutputs*>(probe.get())) dynamic_outputs_.insert(type);
    if (dynamic_cast<const IFlowEntry*>(probe.get())) entry_types_.insert(type);
    if (dynamic_cast<const IFlowResult*>(probe.get())) result_types_.insert(type);
    return {};
}

// The pointer is not an owner and is null for an unknown id; Factory hands out shared ownership
// instead.
const INodeFactory* NodeRegistry::find(std::string_view typeId) const {
    const auto it = by_type_.find(std::string(typeId));
    return it == by_type_.end() ? nullptr : factories_[it->second].get();
}

std::expected<std::shared_ptr<const INodeFactory>, UnknownNodeTypeException> NodeRegistry::Factory(
    std::string_view typeId) const {
    const auto it = by_type_.find(std::string(typeId));
    if (it == by_type_.end()) return std::unexpected(UnknownNodeTypeException(std::string(typeId)));
    return factories_[it->second];
}

std::vector<NodeDefinition> NodeRegistry::AvailableNodes() const {
    std::vector<NodeDefinition> out;
    out.reserve(factories_.size());
    for (const auto& f : factories_) out.push_back(f->Definition());
    return out;
}

std::expected<ReadOnlyList<PortDescriptor>, UnknownNodeTypeException> NodeRegistry::ResolveInputs(
    std::string_view typeId, const ParameterMap& parameters) const {
    return resolve(typeId, parameters, true);
}

std::expected<ReadOnlyList<PortDescriptor>, UnknownNodeTypeException> NodeRegistry::ResolveOutputs(
    std::string_view typeId, const ParameterMap& parameters) const {
    return resolve(typeId, parameters, false);
}

std::expected<ReadOnlyList<PortDescriptor>, UnknownNodeTypeException> NodeRegistry::resolve(
    std::string_view typeId, const ParameterMap& parameters, bool inputs) const {
    const INodeFactory* factory = find(typeId);
    if (!factory) return std::unexpected(UnknownNodeTypeException(std::string(typeId)));
    if ((inputs ? dynamic_inputs_ : dynamic_outputs_).contains(typeId)) {
        // A fresh node is created for each query, so no node is kept between calls.
        const std::unique_ptr<INode> node = factory->Create();
        if (inputs) {
            if (const auto* dynamic = dynamic_cast<const IDynamicPorts*>(node.get()))
                return dynamic->ResolveInputs(parameters);
        } else if (const auto* dynamic = dynamic_cast<const IDynamicOutputs*>(node.get())) {
            return dynamic->ResolveOutputs(parameters);
        }
    }
    return inputs ? factory->Definition().Inputs : factory->Definition().Outputs;
}

}  // namespace brelk::core
