#pragma once

// Template references, values as text and typed declarations.
//
//     auto refs = templates::scan_references("{{a.out}} {{var.x}}");  // node output, variable
//     auto resolved = templates::resolve_parameters(params, variables, lookup);
//
//     templates::value_to_text(json{{"a", 1}});               // {"a":1}
//     templates::parse_typed_name("b?:path");                 // b, optional, path
//     templates::parse_typed_assignment("out:text = $.a");    // out, text, "$.a"
//     templates::declaration_lines("a\r\n\n b \n");           // {"a", "b"}
//     templates::select_path(doc, "$.a[1]");                  // the second element of a
//
// (`template` is a keyword, so the module is spelled `templates`.)

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/port.hpp"

namespace brelk::flow {

// A typed declaration: a name, an optional "?" making it optional, and a kind.
struct FlowPortVariable {
    std::string name;
    bool required = true;
    PortKind kind = PortKind::json;

    friend bool operator==(const FlowPortVariable&, const FlowPortVariable&) = default;
};

// A typed assignment: a declaration, "=" and an expression.
struct JsonPathPort {
    FlowPortVariable variable;
    std::string expression;

    friend bool operator==(const JsonPathPort&, const JsonPathPort&) = default;
};

// One reference between double braces: {{var.NAME}}, {{secret.NAME}}, {{node.port}}.
struct TemplateRef {
    enum class Kind : std::uint8_t { variable = 0, secret = 1, node_output = 2, malformed = 3 };

    std::string raw;                    // the text between the braces, blanks around it removed
    std::optional<std::string> first;   // node id of a node-output reference
    std::optional<std::string> second;  // variable name, or port name of a node-output reference
    Kind kind = Kind::malformed;

    friend bool operator==(const TemplateRef&, const TemplateRef&) = default;
};

}  // namespace brelk::flow

namespace brelk::flow::templates {

// Every reference of the text, left to right, repeats kept.
std::vector<TemplateRef> scan_references(std::string_view text);

struct NodePort {
    std::string node;
    std::string port;

    friend bool operator==(const NodePort&, const NodePort&) = default;
};

// The node-output references of the text, in order, repeats kept.
std::vector<NodePort> referenced_nodes(std::string_view text);

// The retained value of a node's output port, or nullptr. The executor answers from the
// current context first, then from the top-level context.
using OutputLookup =
    std::function<const nlohmann::json*(std::string_view node, std::string_view port)>;

// The text with its references replaced, left to right: {{var.NAME}} by the variable's
// text, {{node.port}} by value_to_text of what `outputs` finds (an empty lookup finds
// nothing). The inner text splits at its first "."; inserted text is not scanned again.
// Fails with the first malformed, secret or unresolved reference met.
Result<std::string> resolve_text(std::string_view text,
                                 const std::map<std::string, std::string, std::less<>>& variables,
                                 const OutputLookup& outputs);

// Every parameter with its references replaced: variables as their text, node outputs
// through value_to_text. Inserted text is not scanned again. Fails with the first
// malformed, secret or unresolved reference met.
Result<ParameterMap> resolve_parameters(
    const ParameterMap& parameters,
    const std::map<std::string, std::string, std::less<>>& variables, const OutputLookup& outputs);

// null -> "", booleans -> "true"/"false", integers as digits, floats in the shortest
// round-trip form, strings unquoted, arrays and objects as compact JSON.
std::string value_to_text(const nlohmann::json& value);

std::optional<FlowPortVariable> parse_typed_name(std::string_view text);
std::optional<JsonPathPort> parse_typed_assignment(std::string_view text);

// The text split at every CR and every LF, each piece trimmed, blank pieces dropped.
std::vector<std::string> declaration_lines(std::string_view text);

// The value a selector picks from the document: "$", then ".name", "['name']" or
// "[\"name\"]" (a backslash makes the next character literal) and "[index]" segments. A
// problem gives its text, e.g. "is invalid at character 1" or "did not match array index 2".
std::expected<const nlohmann::json*, std::string> select_path(const nlohmann::json& document,
                                                              std::string_view selector);

// True for an identifier: an ASCII letter or '_', then ASCII letters, digits or '_'.
bool is_identifier(std::string_view text);

}  // namespace brelk::flow::templates
