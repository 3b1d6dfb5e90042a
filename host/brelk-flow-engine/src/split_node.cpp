// flow.split: one JSON document distributed onto the outputs its mapping lines name.

#include <set>
#include <utility>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/nodes.hpp"
#include "brelk/flow_engine/templates.hpp"
#include "node_kinds.hpp"

namespace brelk::flow::nodes {
namespace {

using nlohmann::json;

std::expected<json, std::string> convert(const json& selected, PortKind kind,
                                         const std::string& name) {
    switch (kind) {
        case PortKind::text:
        case PortKind::path:
            return json(templates::value_to_text(selected));
        case PortKind::binary:
            if (selected.is_string() &&
                common::text::base64_decode(selected.get_ref<const std::string&>())) {
                return selected;
            }
            return std::unexpected("Split: output '" + name +
                                   "' must contain a base64 JSON string for Binary.");
        case PortKind::json:
            break;
    }
    return selected;
}

}  // namespace

NodeOutcome run_split(const NodeInvocation& invocation) {
    json document;
    if (const auto* in = input_value(invocation, "in")) {
        if (in->is_string()) {
            auto parsed = common::json::parse(in->get_ref<const std::string&>());
            if (!parsed)
                return NodeOutcome::failed("Split: input is not valid JSON: " +
                                           parsed.error().message);
            document = std::move(*parsed);
        } else {
            document = *in;
        }
    }
    NodeOutcome outcome;
    std::set<std::string, std::less<>> names;
    std::size_t number = 0;
    for (const auto& line :
         templates::declaration_lines(param(invocation, "mappings").value_or(""))) {
        ++number;
        const auto mapping = templates::parse_typed_assignment(line);
        if (!mapping || !mapping->variable.required) {
            return NodeOutcome::failed("Split: invalid output mapping on line " +
                                       std::to_string(number) + ": '" + line + "'.");
        }
        const std::string& name = mapping->variable.name;
        if (!names.insert(name).second)
            return NodeOutcome::failed("Split: duplicate output name '" + name + "'.");
        const auto selected = templates::select_path(document, mapping->expression);
        if (!selected) {
            return NodeOutcome::failed("Split: JSONPath '" + mapping->expression +
                                       "' for output '" + name + "' " + selected.error() + ".");
        }
        auto value = convert(**selected, mapping->variable.kind, name);
        if (!value) return NodeOutcome::failed(std::move(value.error()));
        outcome.set_output(name, std::move(*value));
    }
    return outcome;
}

}  // namespace brelk::flow::nodes
