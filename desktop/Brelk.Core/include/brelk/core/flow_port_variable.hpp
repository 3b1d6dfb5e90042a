#pragma once

// Ports declared in parameter text, one per line.
//
//     FlowPortVariable::TryParse("name?:Text");          // optional Text port "name"
//     FlowPortVariable::TryParse("count:3");             // required Path port
//     JsonPathPort::TryParse("out:Json = $.items[0]");   // output "out" selecting $.items[0]
//
// Both parsers answer none for every bad input and never fail otherwise.

#include <optional>
#include <string>
#include <string_view>

#include "brelk/core/port_kind.hpp"

namespace brelk::core {

// name[?][:Kind]: a required Json port unless told otherwise.
struct FlowPortVariable {
    std::string Name;
    PortKind Kind = PortKind::Json;
    bool Required = true;

    static std::optional<FlowPortVariable> TryParse(std::string_view text);

    friend bool operator==(const FlowPortVariable&, const FlowPortVariable&) = default;
};

// name[:Kind] = path: an output holding the part of a JSON value the path selects.
struct JsonPathPort {
    std::string Name;
    std::string Path;
    PortKind Kind = PortKind::Json;

    static std::optional<JsonPathPort> TryParse(std::string_view text);

    friend bool operator==(const JsonPathPort&, const JsonPathPort&) = default;
};

std::string ToString(const FlowPortVariable& value);
std::string ToString(const JsonPathPort& value);

}  // namespace brelk::core
