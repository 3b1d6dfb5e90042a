#include "brelk/nodes/catalogue_node.hpp"

#include <algorithm>

#include "brelk/core/port_kind.hpp"
#include "brelk/flow_engine/catalogue.hpp"
#include "brelk/flow_engine/node_values.hpp"
#include "brelk/flow_engine/ports.hpp"

namespace brelk::nodes {
namespace {

// The two programs number the kinds differently; their names agree.
PortKind kind_of(flow::PortKind kind) {
    return core::ParsePortKind(flow::to_string(kind)).value_or(PortKind::Json);
}

flow::ParameterMap host_map(const ParameterMap& parameters) {
    return flow::ParameterMap(parameters.begin(), parameters.end());
}

ReadOnlyList<PortDescriptor> mapped(const Result<std::vector<flow::PortDescriptor>>& ports) {
    std::vector<PortDescriptor> out;
    if (ports) {
        out.reserve(ports->size());
        for (const auto& p : *ports) {
            out.push_back(PortDescriptor{p.Name, kind_of(p.Kind), p.Required,
                                         static_cast<std::int32_t>(p.MaxBurst), p.AcceptsBackEdge,
                                         static_cast<std::int32_t>(p.MinBurst)});
        }
    }
    return core::MakeList(std::move(out));
}

ReadOnlyList<PortDescriptor> or_none(ReadOnlyList<PortDescriptor> ports) {
    return ports->empty() ? NoPorts() : ports;
}

std::optional<std::string> text(const std::optional<std::string_view>& value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<core::VisibilityRule> rule(const std::optional<ShownWhen>& shown) {
    if (!shown) return std::nullopt;
    return core::VisibilityRule{std::string(shown->DependsOn),
                                core::MakeList(std::vector<std::string>(shown->WhenValueIn.begin(),
                                                                        shown->WhenValueIn.end()))};
}

std::vector<flow::ParameterSpec> specs_of(std::string_view typeId) {
    return flow::nodes::default_parameters(typeId).value_or(std::vector<flow::ParameterSpec>{});
}

ReadOnlyList<ParameterDescriptor> build_parameters(std::string_view typeId,
                                                   std::initializer_list<ParameterLook> looks) {
    static const auto none = core::MakeList<ParameterDescriptor>({});
    const auto specs = specs_of(typeId);
    if (specs.empty()) return none;
    static const ParameterLook plain{};
    std::vector<ParameterDescriptor> out;
    out.reserve(specs.size());
    for (const auto& spec : specs) {
        const auto found = std::find_if(looks.begin(), looks.end(), [&](const ParameterLook& l) {
            return l.Name == spec.Name;
        });
        const ParameterLook& look = found == looks.end() ? plain : *found;
        out.push_back(ParameterDescriptor{
            spec.Name, look.Kind, look.Required, spec.Default, text(look.Label),
            text(look.Description), look.Editor, look.Choices, look.Min, look.Max, look.Step,
            rule(look.VisibleWhen), look.IsFlowReference, look.Hidden, look.AllowOptional});
    }
    return core::MakeList(std::move(out));
}

}  // namespace

CatalogueNode::CatalogueNode(NodeDescriptor descriptor, std::initializer_list<ParameterLook> looks)
    : descriptor_(std::move(descriptor)), parameters_(build_parameters(descriptor_.TypeId, looks)) {
    const ParameterMap defaults = DefaultParameters();
    inputs_ = or_none(HostInputs(descriptor_.TypeId, defaults));
    outputs_ = or_none(HostOutputs(descriptor_.TypeId, defaults));
}

ParameterMap CatalogueNode::DefaultParameters() const {
    ParameterMap map;
    for (const auto& p : *parameters_) map.emplace(p.Name, p.Default);
    return map;
}

ReadOnlyList<PortDescriptor> HostInputs(std::string_view typeId, const ParameterMap& parameters) {
    return mapped(flow::nodes::default_input_ports(typeId, host_map(parameters)));
}

ReadOnlyList<PortDescriptor> HostOutputs(std::string_view typeId, const ParameterMap& parameters) {
    return mapped(flow::nodes::default_output_ports(typeId, host_map(parameters)));
}

int InputCount(const ParameterMap& parameters, int fallback, int minimum) {
    return static_cast<int>(flow::nodes::input_count(host_map(parameters),
                                                     static_cast<std::size_t>(fallback),
                                                     static_cast<std::size_t>(minimum)));
}

std::optional<std::string_view> ParameterText(const ParameterMap& parameters,
                                              std::string_view name) {
    const auto it = parameters.find(name);
    if (it == parameters.end() || !it->second) return std::nullopt;
    return std::string_view(*it->second);
}

const ReadOnlyList<PortDescriptor>& NoPorts() {
    static const auto none = core::MakeList<PortDescriptor>({});
    return none;
}

}  // namespace brelk::nodes
