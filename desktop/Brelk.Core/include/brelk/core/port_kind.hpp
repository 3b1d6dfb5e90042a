#pragma once

// The kinds of values ports and parameters carry, and the inspector's editor hints.
//
//     IsCompatible(PortKind::Json, PortKind::Text);   // true: a Json output feeds a Text input
//     ParsePortKind(" path ");                       // PortKind::Path ("3" too)

#include <cstdint>
#include <optional>
#include <string_view>

namespace brelk::core {

enum class PortKind : std::int32_t { Text = 0, Json = 1, Binary = 2, Path = 3 };

// Editor the inspector shows for a parameter; values are always stored as text.
enum class ParameterEditor : std::int32_t {
    Auto = 0,  // Choice with choices, else Path for a Path kind, else Text
    Text = 1,
    Multiline = 2,
    Number = 3,
    Bool = 4,  // "true" / "false"
    Choice = 5,
    Path = 6,
    Secret = 7,
    Slider = 8,
    PortList = 9,       // the count of a node's numbered ports
    VariableList = 10,  // FlowPortVariable lines
    JsonPathList = 11,  // JsonPathPort lines
};

std::string_view ToString(PortKind kind);
std::string_view ToString(ParameterEditor editor);

// A member name in any case with white space around it, or the decimal value of a member.
std::optional<PortKind> ParsePortKind(std::string_view text);

// Whether an output of kind `output` may feed an input of kind `input`: equal kinds, any
// kind into Json, and Json into Text.
bool IsCompatible(PortKind output, PortKind input);

}  // namespace brelk::core
