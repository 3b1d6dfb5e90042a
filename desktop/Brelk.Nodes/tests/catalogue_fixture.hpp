#pragma once

// What the catalogue tests share: nodes' parameters by name, ports as short texts, and the
// inspector's visibility rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/core/node.hpp"

namespace brelk::nodes::testing {

using core::INode;
using core::ParameterDescriptor;
using core::ParameterMap;
using core::PortDescriptor;
using core::PortKind;
using core::ReadOnlyList;

inline const ParameterDescriptor& param(const INode& node, std::string_view name) {
    const auto list = node.Parameters();
    const auto it =
        std::find_if(list->begin(), list->end(), [&](const auto& p) { return p.Name == name; });
    if (it == list->end()) {
        ADD_FAILURE() << node.Descriptor().TypeId << " has no parameter " << name;
        static const ParameterDescriptor none{};
        return none;
    }
    return *it;
}

inline std::vector<std::string> names(const ReadOnlyList<ParameterDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& p : *list) out.push_back(p.Name);
    return out;
}

// Each parameter's label, "-" for none.
inline std::vector<std::string> labels(const INode& node) {
    std::vector<std::string> out;
    for (const auto& p : *node.Parameters()) out.push_back(p.Label.value_or("-"));
    return out;
}

// "name:Kind" with "?" before the colon for an optional port, then "!" when exactly one
// value passes on success and "^" for a back edge.
inline std::string port_text(const PortDescriptor& p) {
    std::string out = p.Name + (p.Required ? "" : "?") + ":" + std::string(core::ToString(p.Kind));
    if (p.MaxBurst != 1) out += "#" + std::to_string(p.MaxBurst);
    if (p.IsExactlyOneOnSuccess()) out += "!";
    if (p.AcceptsBackEdge) out += "^";
    return out;
}

inline std::vector<std::string> ports(const ReadOnlyList<PortDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& p : *list) out.push_back(port_text(p));
    return out;
}

// in1 .. inN of the kind, as port_text writes them.
inline std::vector<std::string> numbered(int count, std::string_view suffix) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back("in" + std::to_string(i) + std::string(suffix));
    return out;
}

// The parameters the inspector lists for these values (the node's defaults where not
// given): not hidden, and each rule's parameter holding one of its values, ignoring case,
// a missing value counting as the empty text.
inline std::vector<std::string> shown(const INode& node, const ParameterMap& values = {}) {
    ParameterMap all = values;
    for (const auto& p : *node.Parameters()) all.emplace(p.Name, p.Default);
    std::vector<std::string> out;
    for (const auto& p : *node.Parameters()) {
        if (p.Hidden) continue;
        if (p.VisibleWhen) {
            const auto it = all.find(p.VisibleWhen->DependsOn);
            const std::string value = it == all.end() ? "" : it->second.value_or("");
            const auto& when = *p.VisibleWhen->WhenValueIn;
            if (std::none_of(when.begin(), when.end(),
                             [&](const auto& w) { return common::text::iequals_ascii(w, value); }))
                continue;
        }
        out.push_back(p.Name);
    }
    return out;
}

// What a person sees of a kind: its descriptor, ports and field labels; with `required`,
// also the names of its required parameters.
struct SheetRow {
    std::shared_ptr<INode> node;
    core::NodeDescriptor descriptor;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::string> labels;
    std::optional<std::vector<std::string>> required = std::nullopt;
};

inline void expect_sheets(const std::vector<SheetRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.descriptor.TypeId);
        EXPECT_EQ(row.node->Descriptor(), row.descriptor);
        EXPECT_EQ(ports(row.node->Inputs()), row.inputs);
        EXPECT_EQ(ports(row.node->Outputs()), row.outputs);
        EXPECT_EQ(labels(*row.node), row.labels);
        if (!row.required) continue;
        std::vector<std::string> required;
        for (const auto& p : *row.node->Parameters()) {
            if (p.Required) required.push_back(p.Name);
        }
        EXPECT_EQ(required, *row.required);
    }
}

}  // namespace brelk::nodes::testing
