/*
 * Parses the small declaration language used in node parameters and converts port kinds and JSON
 * values to text. declaration_lines cuts a parameter into lines, and each line then goes to
 * parse_typed_name, or to parse_typed_assignment, which uses parse_typed_name for its left side.
 * The parsers answer bad input with nullopt and give no reason, so skipping or reporting a line is
 * up to the caller.
 */
#include "brelk/flow_engine/templates.hpp"

#include <nlohmann/json.hpp>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/number_text.hpp"

namespace brelk::flow {

std::string_view to_string(PortKind kind) {
    switch (kind) {
        case PortKind::text:
            return "text";
        case PortKind::json:
            return "json";
        case PortKind::path:
            return "path";
        case PortKind::binary:
            return "binary";
    }
    // Reached only for a value outside the enumerators above.
    return "json";
}

}  // namespace brelk::flow

namespace brelk::flow::templates {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Letter case is ignored, so "Json" and "JSON" both match. Unknown or empty text gives nullopt.
std::optional<PortKind> kind_of(std::string_view text) {
    const std::string lowered = common::text::ascii_lower(text);
    if (lowered == "text") return PortKind::text;
    if (lowered == "json") return PortKind::json;
    if (lowered == "path") return PortKind::path;
    if (lowered == "binary") return PortKind::binary;
    return std::nullopt;
}

}  // namespace

// ASCII only, and the first character may not be a digit: "_a1" passes, "1a" and "a-b" do not.
bool is_identifier(std::string_view text) {
    if (text.empty() || !(is_ascii_letter(text.front()) || text.front() == '_')) return false;
    for (char c : text) {
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_')) return false;
    }
    return true;
}

// Null becomes empty text and a string is returned without quotes, so it can be placed inside
// other text. Arrays and objects become their JSON dump.
std::string value_to_text(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return {};
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return common::json::dump(value);
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>();
        default:
            return common::json::dump(value);
    }
}

// Reads name, an optional '?', then an optional kind after ':'. "count?: text" gives name count,
// required false and kind text; "count" alone has kind json.
std::optional<FlowPortVariable> parse_typed_name(std::string_view text) {
    text = common::text::trim(text);
    if (text.empty()) return std::nullopt;
    std::string_view name = text;
    std::string_view kind_text = "Json";
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        kind_text = common::text::trim(text.substr(colon + 1));
        // A second colon makes the line invalid.
        if (kind_text.find(':') != std::string_view::npos) return std::nullopt;
    }
    FlowPortVariable variable;
    if (name.ends_with('?')) {
        name.remove_suffix(1);
        variable.required = false;
    }
    if (!is_identifier(name)) return std::nullopt;
    const auto kind = kind_of(kind_text);
    if (!kind) return std::nullopt;
    variable.name = std::string(name);
    variable.kind = *kind;
    return variable;
}

std::optional<JsonPathPort> parse_typed_assignment(std::string_view text) {
    text = common::text::trim(text);
    // Splits at the first '=', so the expression may contain more of them. Its syntax is not
    // checked here; it only has to be non-empty.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    auto variable = parse_typed_name(common::text::trim(text.substr(0, eq)));
    if (!variable) return std::nullopt;
    const auto expression = common::text::trim(text.substr(eq + 1));
    if (expression.empty()) return std::nullopt;
    return JsonPathPort{std::move(*variable), std::string(expression)};
}

std::vector<std::string> declaration_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Either character ends a line, so "\r\n" yields an empty piece in between, which is
        // dropped like other blank lines.
        const auto end = text.find_first_of("\r\n", start);
        const auto piece = common::text::trim(
            text.substr(start, end == std::string_view::npos ? end : end - start));
        if (!piece.empty()) lines.emplace_back(piece);
        if (end == std::string_view::npos) break;
        // After a final line break start equals the text size; substr still accepts that and gives
        // an empty piece, and the loop then ends.
        start = end + 1;
    }
    return lines;
}

}  // namespace brelk::flow::templates
