#pragma once

// Values as text and typed declarations.
//
//     templates::value_to_text(json{{"a", 1}});               // {"a":1}
//     templates::parse_typed_name("b?:path");                 // b, optional, path
//     templates::parse_typed_assignment("out:text = $.a");    // out, text, "$.a"
//     templates::declaration_lines("a\r\n\n b \n");           // {"a", "b"}
//
// (`template` is a keyword, so the module is spelled `templates`.)

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace brelk::flow

namespace brelk::flow::templates {

// null -> "", booleans -> "true"/"false", integers as digits, floats in the shortest
// round-trip form, strings unquoted, arrays and objects as compact JSON.
std::string value_to_text(const nlohmann::json& value);

std::optional<FlowPortVariable> parse_typed_name(std::string_view text);
std::optional<JsonPathPort> parse_typed_assignment(std::string_view text);

// The text split at every CR and every LF, each piece trimmed, blank pieces dropped.
std::vector<std::string> declaration_lines(std::string_view text);

// True for an identifier: an ASCII letter or '_', then ASCII letters, digits or '_'.
bool is_identifier(std::string_view text);

}  // namespace brelk::flow::templates
