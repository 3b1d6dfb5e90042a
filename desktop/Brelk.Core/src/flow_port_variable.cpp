#include "brelk/core/flow_port_variable.hpp"

#include "brelk/common/text.hpp"

namespace brelk::core {
namespace {

// An ASCII letter or '_', then ASCII letters, digits or '_'.
bool is_identifier(std::string_view s) {
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (s.empty() || !letter(s.front())) return false;
    for (const char c : s) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

}  // namespace

std::optional<FlowPortVariable> FlowPortVariable::TryParse(std::string_view text) {
    const std::string_view t = common::text::trim(text);
    if (t.empty()) return std::nullopt;
    const auto colon = t.find(':');
    std::string_view name = t.substr(0, colon);
    const std::string_view kind_text =
        colon == std::string_view::npos ? std::string_view("Json") : t.substr(colon + 1);
    if (kind_text.find(':') != std::string_view::npos) return std::nullopt;
    bool required = true;
    if (!name.empty() && name.back() == '?') {
        name.remove_suffix(1);
        required = false;
    }
    if (!is_identifier(name)) return std::nullopt;
    const auto kind = ParsePortKind(kind_text);
    if (!kind) return std::nullopt;
    return FlowPortVariable{std::string(name), *kind, required};
}

std::optional<JsonPathPort> JsonPathPort::TryParse(std::string_view text) {
    const std::string_view t = common::text::trim(text);
    if (t.empty()) return std::nullopt;
    const auto equals = t.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view path = common::text::trim(t.substr(equals + 1));
    if (path.empty()) return std::nullopt;
    const auto declared = FlowPortVariable::TryParse(common::text::trim(t.substr(0, equals)));
    if (!declared || !declared->Required) return std::nullopt;
    return JsonPathPort{declared->Name, std::string(path), declared->Kind};
}

std::string ToString(const FlowPortVariable& v) {
    return "FlowPortVariable { Name = " + v.Name + ", Kind = " + std::string(ToString(v.Kind)) +
           ", Required = " + (v.Required ? "True" : "False") + " }";
}

std::string ToString(const JsonPathPort& v) {
    return "JsonPathPort { Name = " + v.Name + ", Path = " + v.Path +
           ", Kind = " + std::string(ToString(v.Kind)) + " }";
}

}  // namespace brelk::core
