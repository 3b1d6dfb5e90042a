/*
 * Converts port kinds and parameter editors to names, reads port kinds back from text, and decides
 * which output may feed which input.
 */
#include "brelk/core/port_kind.hpp"

#include <array>

#include "brelk/common/text.hpp"

namespace brelk::core {
namespace {

// ToString and ParsePortKind use the position as the enum's numeric value, so the order of names
// must follow the enum.
constexpr std::array<std::string_view, 4> kKindNames{"Text", "Json", "Binary", "Path"};
constexpr std::array<std::string_view, 12> kEditorNames{
    "Auto", "Text",   "Multiline", "Number",   "Bool",         "Choice",
    "Path", "Secret", "Slider",    "PortList", "VariableList", "JsonPathList"};

}  // namespace

std::string_view ToString(PortKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : std::string_view("?");
}

std::string_view ToString(ParameterEditor editor) {
    const auto i = static_cast<std::size_t>(editor);
    return i < kEditorNames.size() ? kEditorNames[i] : std::string_view("?");
}

std::optional<PortKind> ParsePortKind(std::string_view text) {
    const std::string_view t = common::text::trim(text);
    if (t.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (common::text::iequals_ascii(t, kKindNames[i])) return static_cast<PortKind>(i);
    }
    std::size_t value = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
        // Checking after each digit keeps the value from overflowing on long input. "1" gives Json
        // and "03" gives Path, while "4" gives none.
        if (value >= kKindNames.size()) return std::nullopt;
    }
    return static_cast<PortKind>(value);
}

// Json input takes any kind, and Json output also fits Text; Binary to Text is refused.
bool IsCompatible(PortKind output, PortKind input) {
    return output == input || input == PortKind::Json ||
           (output == PortKind::Json && input == PortKind::Text);
}

}  // namespace brelk::core
