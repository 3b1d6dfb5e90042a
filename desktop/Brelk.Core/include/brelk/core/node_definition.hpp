#pragma once

// How a node type describes itself: its descriptor, ports and parameters.
//
//     auto inputs = MakeList<PortDescriptor>({{"in", PortKind::Text, true, 1, false, 1}});
//     NodeDefinition def{{"text.concat", "Concat", "Joins texts.", "Text", "concat"},
//                        inputs, outputs, parameters};
//     def.TypeId();                       // "text.concat"
//     ToString(inputs->front());          // "PortDescriptor { Name = in, Kind = Text, ... }"
//
// Records compare by value, except their lists, which compare by identity: two definitions
// are equal only when they share the same list objects.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/core/ordinal.hpp"
#include "brelk/core/port_kind.hpp"

namespace brelk::core {

// A shared, immutable list; none is a null pointer.
template <class T>
using ReadOnlyList = std::shared_ptr<const std::vector<T>>;

template <class T>
ReadOnlyList<T> MakeList(std::vector<T> items) {
    return std::make_shared<const std::vector<T>>(std::move(items));
}

// A node's parameter values: name to text, none meaning no value.
using ParameterMap = std::map<std::string, std::optional<std::string>, OrdinalLess>;

struct NodeDescriptor {
    std::string TypeId;  // unique in a registry, such as "text.concat"
    std::string DisplayName;
    std::string Description;
    std::string Category;
    std::string IconKey;

    friend bool operator==(const NodeDescriptor&, const NodeDescriptor&) = default;
};

struct PortDescriptor {
    std::string Name;
    PortKind Kind = PortKind::Json;
    bool Required = true;
    std::int32_t MaxBurst = 1;     // the most values that pass in one successful run
    bool AcceptsBackEdge = false;  // may close a loop: exempt from the cycle check and the layout
    std::int32_t MinBurst = 1;     // the fewest values that pass in one successful run

    bool IsExactlyOneOnSuccess() const { return MinBurst == 1 && MaxBurst == 1; }

    friend bool operator==(const PortDescriptor&, const PortDescriptor&) = default;
};

// Shows a parameter only while the parameter `DependsOn` holds one of `WhenValueIn`.
struct VisibilityRule {
    std::string DependsOn;
    ReadOnlyList<std::string> WhenValueIn;

    friend bool operator==(const VisibilityRule&, const VisibilityRule&) = default;
};

// Built positionally from all fifteen values, in this order.
struct ParameterDescriptor {
    std::string Name;
    PortKind Kind = PortKind::Text;
    bool Required = false;
    std::optional<std::string> Default;
    std::optional<std::string> Label;
    std::optional<std::string> Description;
    ParameterEditor Editor = ParameterEditor::Auto;
    ReadOnlyList<std::string> Choices;
    std::optional<double> Min;
    std::optional<double> Max;
    std::optional<double> Step;
    std::optional<VisibilityRule> VisibleWhen;
    bool IsFlowReference = false;
    bool Hidden = false;
    bool AllowOptional = true;

    // Numbers by value with NaN equal to NaN; lists by identity.
    friend bool operator==(const ParameterDescriptor&, const ParameterDescriptor&);
};

class INode;

struct NodeDefinition {
    NodeDescriptor Descriptor;
    ReadOnlyList<PortDescriptor> Inputs;
    ReadOnlyList<PortDescriptor> Outputs;
    ReadOnlyList<ParameterDescriptor> Parameters;

    const std::string& TypeId() const { return Descriptor.TypeId; }

    // The node's descriptor, inputs, outputs and parameters, kept as they are.
    static NodeDefinition FromNode(const INode& node);

    friend bool operator==(const NodeDefinition&, const NodeDefinition&) = default;
};

// Diagnostic text forms: the type name, then " { ", each property as name " = " value,
// separated by ", ", then " }". Lists print their items between "[" and "]"; none prints
// as nothing.
std::string ToString(const NodeDescriptor& value);
std::string ToString(const PortDescriptor& value);
std::string ToString(const VisibilityRule& value);
std::string ToString(const ParameterDescriptor& value);
std::string ToString(const NodeDefinition& value);

}  // namespace brelk::core
