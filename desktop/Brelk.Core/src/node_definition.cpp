/*
 * Gives node descriptions their equality and text form, and collects a NodeDefinition from an
 * INode. Each ToString() feeds names and values to a Form, which turns values into text through
 * the text_of() overloads; these call ToString() for nested records, so a NodeDefinition prints
 * its ports and parameters in full. Texts are neither quoted nor escaped, so the result suits
 * reading but cannot be parsed back reliably.
 */
#include "brelk/core/node_definition.hpp"

#include <charconv>
#include <cmath>

#include "brelk/core/node.hpp"

namespace brelk::core {
namespace {

// Two absent numbers are equal, an absent and a present one are not, and NaN equals NaN.
bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// New overloads must stand above the list template and Form, whose calls would not find later ones
// in this unnamed namespace. A string literal must not be passed: it would convert to bool and
// print as True.
std::string text_of(const std::string& s) { return s; }
// An absent text prints just like an empty one.
std::string text_of(const std::optional<std::string>& s) { return s.value_or(""); }
std::string text_of(bool b) { return b ? "True" : "False"; }
std::string text_of(std::int32_t n) { return std::to_string(n); }
std::string text_of(PortKind k) { return std::string(ToString(k)); }
std::string text_of(ParameterEditor e) { return std::string(ToString(e)); }
// Gives the shortest text that reads back as the same value: 0.1 prints as 0.1 and 2.0 as 2.
std::string text_of(double d) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
    return std::string(buffer, end);
}
std::string text_of(const std::optional<double>& d) { return d ? text_of(*d) : ""; }
std::string text_of(const NodeDescriptor& v) { return ToString(v); }
std::string text_of(const PortDescriptor& v) { return ToString(v); }
std::string text_of(const ParameterDescriptor& v) { return ToString(v); }
std::string text_of(const std::optional<VisibilityRule>& v) { return v ? ToString(*v) : ""; }

template <class T>
std::string text_of(const ReadOnlyList<T>& list) {
    // A missing list prints as nothing, while an empty one prints as []. The texts a and b print
    // as [a, b].
    if (!list) return "";
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i > 0) out += ", ";
        out += text_of((*list)[i]);
    }
    return out + "]";
}

// Builds "Type { A = a, B = b }".
class Form {
  public:
    explicit Form(std::string_view type) : out_(type) { out_ += " { "; }
    template <class T>
    Form& add(std::string_view name, const T& value) {
        if (!first_) out_ += ", ";
        first_ = false;
        out_.append(name).append(" = ").append(text_of(value));
        return *this;
    }
    // Moves the buffer out, so a Form can be finished only once. In a chain on a temporary Form,
    // add() returns a reference to that temporary, so done() has to come in the same expression.
    std::string done() { return std::move(out_) + " }"; }

  private:
    std::string out_;
    bool first_ = true;
};

}  // namespace

// A new field has to be added here and in ToString(), or descriptors that differ only in it would
// compare equal. Min, Max and Step go through same_number() because plain == would make a NaN
// differ from itself.
bool operator==(const ParameterDescriptor& a, const ParameterDescriptor& b) {
    return a.Name == b.Name && a.Kind == b.Kind && a.Required == b.Required &&
           a.Default == b.Default && a.Label == b.Label && a.Description == b.Description &&
           a.Editor == b.Editor && a.Choices == b.Choices && same_number(a.Min, b.Min) &&
           same_number(a.Max, b.Max) && same_number(a.Step, b.Step) &&
           a.VisibleWhen == b.VisibleWhen && a.IsFlowReference == b.IsFlowReference &&
           a.Hidden == b.Hidden && a.AllowOptional == b.AllowOptional;
}

// Calls each accessor once and keeps the results, so the four fields can be read later without
// calling the node again.
NodeDefinition NodeDefinition::FromNode(const INode& node) {
    // Read in this order: descriptor, inputs, outputs, parameters.
    NodeDefinition d;
    d.Descriptor = node.Descriptor();
    d.Inputs = node.Inputs();
    d.Outputs = node.Outputs();
    d.Parameters = node.Parameters();
    return d;
}

std::string ToString(const NodeDescriptor& v) {
    return Form("NodeDescriptor")
        .add("TypeId", v.TypeId)
        .add("DisplayName", v.DisplayName)
        .add("Description", v.Description)
        .add("Category", v.Category)
        .add("IconKey", v.IconKey)
        .done();
}

// The last entry comes from a method call and not from a field, but prints like the others.
std::string ToString(const PortDescriptor& v) {
    return Form("PortDescriptor")
        .add("Name", v.Name)
        .add("Kind", v.Kind)
        .add("Required", v.Required)
        .add("MaxBurst", v.MaxBurst)
        .add("AcceptsBackEdge", v.AcceptsBackEdge)
        .add("MinBurst", v.MinBurst)
        .add("IsExactlyOneOnSuccess", v.IsExactlyOneOnSuccess())
        .done();
}

std::string ToString(const VisibilityRule& v) {
    return Form("VisibilityRule")
        .add("DependsOn", v.DependsOn)
        .add("WhenValueIn", v.WhenValueIn)
        .done();
}

std::string ToString(const ParameterDescriptor& v) {
    return Form("ParameterDescriptor")
        .add("Name", v.Name)
        .add("Kind", v.Kind)
        .add("Required", v.Required)
        .add("Default", v.Default)
        .add("Label", v.Label)
        .add("Description", v.Description)
        .add("Editor", v.Editor)
        .add("Choices", v.Choices)
        .add("Min", v.Min)
        .add("Max", v.Max)
        .add("Step", v.Step)
        .add("VisibleWhen", v.VisibleWhen)
        .add("IsFlowReference", v.IsFlowReference)
        .add("Hidden", v.Hidden)
        .add("AllowOptional", v.AllowOptional)
        .done();
}

// TypeId comes from a method and is printed at the end, in addition to the TypeId inside
// Descriptor.
std::string ToString(const NodeDefinition& v) {
    return Form("NodeDefinition")
        .add("Descriptor", v.Descriptor)
        .add("Inputs", v.Inputs)
        .add("Outputs", v.Outputs)
        .add("Parameters", v.Parameters)
        .add("TypeId", v.TypeId())
        .done();
}

}  // namespace brelk::core
