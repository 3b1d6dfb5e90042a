#include "brelk/nodes/control_nodes.hpp"

#include "brelk/core/flow_port_variable.hpp"
#include "declared_ports.hpp"
#include "shared_looks.hpp"

namespace brelk::nodes {

using namespace looks;

namespace {

constexpr std::string_view kMerge = "merge.join";
constexpr std::string_view kCoalesce = "logic.coalesce";

ParameterLook condition() {
    return {.Name = "operator",
            .Label = "Condition",
            .Editor = Choice,
            .Choices = ConditionOperators::All()};
}

// Shown only for the operators that compare.
ParameterLook compare_to() {
    return {.Name = "compareTo",
            .Label = "Compare to",
            .VisibleWhen = ShownWhen{"operator", {"equals", "notEquals", "contains"}}};
}

ParameterLook input_count(std::optional<ShownWhen> shown = {}) {
    return {.Name = "inputCount",
            .Label = "Inputs",
            .Editor = ParameterEditor::PortList,
            .VisibleWhen = std::move(shown)};
}

ReadOnlyList<std::string> senses() {
    static const auto list = List({"failWhen", "requireThat"});
    return list;
}

ReadOnlyList<std::string> merge_policies() {
    static const auto list = List({"blocking", "nonBlocking"});
    return list;
}

ReadOnlyList<std::string> gather_choices() {
    static const auto list = List({"ports", "parts"});
    return list;
}

}  // namespace

const ReadOnlyList<std::string>& ConditionOperators::All() {
    static const auto list = List({"isEmpty", "isNotEmpty", "equals", "notEquals", "contains"});
    return list;
}

AssertNode::AssertNode()
    : CatalogueNode(
          {"logic.assert", "Assert",
           "Fails the run when a condition on the input holds (or does not).", "Logic", "if"},
          {condition(),
           compare_to(),
           {.Name = "sense", .Label = "Sense", .Editor = Choice, .Choices = senses()},
           {.Name = "message",
            .Label = "Failure message",
            .Editor = Multiline,
            .Description =
                "Used as the run-failure reason. {value} is replaced with the input."}}) {}

IfNode::IfNode()
    : CatalogueNode({"control.if", "If", "Routes the input to one of two outputs by a condition.",
                     "Logic", "if"},
                    {condition(), compare_to()}) {}

GateNode::GateNode()
    : CatalogueNode(
          {"control.gate", "Gate",
           "Routes a payload to one of two outputs by a condition on a separate predicate input.",
           "Logic", "gate"},
          {condition(), compare_to()}) {}

LooperNode::LooperNode()
    : CatalogueNode(
          {"control.loop", "Loop", "Repeats the body N times (bounded loop).", "Logic", "loop"},
          {{.Name = "n", .Label = "Iterations", .Editor = Number}}) {}

DelayNode::DelayNode()
    : CatalogueNode({"delay", "Delay", "Holds a message for a duration, then passes it on.",
                     "Triggers", "delay"},
                    {{.Name = "duration", .Label = "Duration", .Editor = ParameterEditor::Text}}) {}

MergeNode::MergeNode()
    : CatalogueNode({std::string(kMerge), "Merge",
                     "Joins branches: blocking ordered list, non-blocking forward, or gather "
                     "scattered parts.",
                     "Logic", "merge"},
                    {input_count(ShownWhen{"gatherBy", {"ports"}}),
                     {.Name = "policy",
                      .Label = "Policy",
                      .Editor = Choice,
                      .Choices = merge_policies(),
                      .VisibleWhen = ShownWhen{"gatherBy", {"ports"}}},
                     {.Name = "gatherBy",
                      .Label = "Gather by",
                      .Editor = Choice,
                      .Choices = gather_choices()}}) {}

ReadOnlyList<PortDescriptor> MergeNode::ResolveInputs(const ParameterMap& parameters) const {
    return HostInputs(kMerge, parameters);
}

bool MergeNode::GatherByParts(const ParameterMap& parameters) {
    return ParameterText(parameters, "gatherBy").value_or("ports") == "parts";
}

int MergeNode::InputCount(const ParameterMap& parameters) {
    return nodes::InputCount(parameters, 2, 2);
}

CoalesceNode::CoalesceNode()
    : CatalogueNode({std::string(kCoalesce), "Coalesce",
                     "Forwards the first arriving input (lowest-index non-empty) \u2014 "
                     "primary-or-fallback for "
                     "mutually-exclusive branches.",
                     "Logic", "merge"},
                    {input_count()}) {}

ReadOnlyList<PortDescriptor> CoalesceNode::ResolveInputs(const ParameterMap& parameters) const {
    return HostInputs(kCoalesce, parameters);
}

int CoalesceNode::InputCount(const ParameterMap& parameters) {
    return nodes::InputCount(parameters, 2, 2);
}

SplitNode::SplitNode()
    : CatalogueNode(
          {"flow.split", "Split",
           "Extracts configured JSONPath values to individual typed outputs.", "Logic", "split"},
          {{.Name = "rule", .Hidden = true},
           {.Name = "mappings",
            .Label = "Outputs",
            .Editor = ParameterEditor::JsonPathList,
            .Description = "Name, JSONPath and type for each output (for example $.user.name)."}}) {
    SetOutputs(ResolveOutputs(DefaultParameters()));
}

ReadOnlyList<PortDescriptor> SplitNode::ResolveOutputs(const ParameterMap& parameters) const {
    return DeclaredPorts(ParameterText(parameters, "mappings"),
                         [](std::string_view line) -> std::optional<PortDescriptor> {
                             const auto mapping = core::JsonPathPort::TryParse(line);
                             if (!mapping) return std::nullopt;
                             return PortDescriptor{mapping->Name, mapping->Kind, true, 1, false, 1};
                         });
}

std::vector<std::string> SplitNode::Lines(std::optional<std::string_view> text) {
    return FlowInputNode::Lines(text);
}

}  // namespace brelk::nodes
