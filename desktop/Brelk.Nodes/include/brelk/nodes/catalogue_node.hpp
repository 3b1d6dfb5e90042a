#pragma once

// What every built-in node kind shares. A kind names its descriptor and how the inspector
// presents each parameter; the parameters themselves (names, order, defaults) and the
// ports come from the host's node catalogue, so both programs read one definition.
//
//     class DelayNode final : public CatalogueNode {
//       public:
//         DelayNode() : CatalogueNode({"delay", "Delay", "...", "Triggers", "delay"},
//                                     {{.Name = "duration", .Label = "Duration", .Editor =
//                                     ParameterEditor::Text}}) {}
//     };

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/core/node.hpp"

namespace brelk::nodes {

using core::NodeDescriptor;
using core::ParameterDescriptor;
using core::ParameterEditor;
using core::ParameterMap;
using core::PortDescriptor;
using core::PortKind;
using core::ReadOnlyList;

// Shows a parameter only while `DependsOn` holds one of `WhenValueIn`.
struct ShownWhen {
    std::string_view DependsOn;
    std::vector<std::string_view> WhenValueIn;
};

// How the inspector presents one of a kind's parameters, found by name.
struct ParameterLook {
    std::string_view Name;
    std::optional<std::string_view> Label;
    ParameterEditor Editor = ParameterEditor::Auto;
    bool Required = false;
    std::optional<std::string_view> Description;
    ReadOnlyList<std::string> Choices;  // a list shared by every node of the kind
    PortKind Kind = PortKind::Text;
    std::optional<double> Min;
    std::optional<double> Max;
    std::optional<double> Step;
    std::optional<ShownWhen> VisibleWhen;  // each node builds its own rule
    bool IsFlowReference = false;
    bool Hidden = false;
    bool AllowOptional = true;
};

class CatalogueNode : public core::INode {
  public:
    NodeDescriptor Descriptor() const override { return descriptor_; }
    ReadOnlyList<PortDescriptor> Inputs() const override { return inputs_; }
    ReadOnlyList<PortDescriptor> Outputs() const override { return outputs_; }
    ReadOnlyList<ParameterDescriptor> Parameters() const override { return parameters_; }

  protected:
    // Builds the parameter list in the host's order with the host's defaults, each with the
    // look of its name (a parameter without one gets the plain look), and the ports the host
    // computes at those defaults.
    CatalogueNode(NodeDescriptor descriptor, std::initializer_list<ParameterLook> looks);

    // The parameters of a new node: every declared name with its default.
    ParameterMap DefaultParameters() const;

    void SetInputs(ReadOnlyList<PortDescriptor> inputs) { inputs_ = std::move(inputs); }
    void SetOutputs(ReadOnlyList<PortDescriptor> outputs) { outputs_ = std::move(outputs); }

  private:
    NodeDescriptor descriptor_;
    ReadOnlyList<ParameterDescriptor> parameters_;
    ReadOnlyList<PortDescriptor> inputs_;
    ReadOnlyList<PortDescriptor> outputs_;
};

// The ports the host's catalogue gives a node of the type under the parameters, each kind
// mapped by its name; a new list on every call. The list is empty for an unknown type.
ReadOnlyList<PortDescriptor> HostInputs(std::string_view typeId, const ParameterMap& parameters);
ReadOnlyList<PortDescriptor> HostOutputs(std::string_view typeId, const ParameterMap& parameters);

// The host's count of numbered inputs: `inputCount` read as a decimal number (trimmed, an
// optional '+'), `fallback` when missing, null or unreadable, else at least `minimum` and at
// most 64.
int InputCount(const ParameterMap& parameters, int fallback, int minimum);

// A parameter's text, or none when missing or null.
std::optional<std::string_view> ParameterText(const ParameterMap& parameters,
                                              std::string_view name);

// The one empty port list every kind without ports answers.
const ReadOnlyList<PortDescriptor>& NoPorts();

}  // namespace brelk::nodes
