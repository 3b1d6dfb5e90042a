/*
 * Holds the short editor names, texts and parameter looks that the node sources share, so that a
 * parameter such as timeoutSeconds is named alike wherever it occurs. The sources pull in the
 * looks namespace and call these helpers inside their constructors' parameter lists. Everything is
 * inline, constexpr or a template, as the header is included by several sources and plain
 * definitions would clash at link time.
 */
#pragma once

// Parameter looks several kinds spell alike.

#include "brelk/nodes/catalogue_node.hpp"

namespace brelk::nodes::looks {

// Slider and PortList have no short name here, so the nodes that use them write ParameterEditor in
// full.
inline constexpr auto Auto = ParameterEditor::Auto;
inline constexpr auto Multiline = ParameterEditor::Multiline;
inline constexpr auto Number = ParameterEditor::Number;
inline constexpr auto Bool = ParameterEditor::Bool;
inline constexpr auto Choice = ParameterEditor::Choice;
inline constexpr auto Path = ParameterEditor::Path;
inline constexpr auto Secret = ParameterEditor::Secret;

inline constexpr std::string_view kOverriddenByWorkingDirectory =
    "Overridden by the working directory input port when wired.";
inline constexpr std::string_view kOverriddenByPath =
    "Overridden by the path input port when wired.";
// The command of a node that runs a program directly: its arguments live in a field of their own.
inline constexpr std::string_view kProgramOnly =
    "The program alone, run without a shell (uname, not uname -s); put its arguments in the "
    "Arguments field.";

inline ParameterLook Env() {
    return {.Name = "env", .Label = "Environment (NAME=value per line)", .Editor = Multiline};
}
// The right-hand side is the name of a secret, not its value, so a node that uses this look also
// needs a secret resolver.
inline ParameterLook SecretEnv() {
    return {
        .Name = "secretEnv", .Label = "Secret env (NAME=secretRef per line)", .Editor = Multiline};
}
inline ParameterLook Timeout() {
    return {.Name = "timeoutSeconds", .Label = "Timeout (s)", .Editor = Number};
}
// Differs from Timeout() in the label alone. Both use the same parameter name, so a node takes
// just one of them.
inline ParameterLook TimeoutOrNone() {
    return {.Name = "timeoutSeconds", .Label = "Timeout (s, 0 = none)", .Editor = Number};
}
inline ParameterLook FailOnNonZeroExit() {
    return {.Name = "failOnNonZeroExit", .Label = "Fail on non-zero exit", .Editor = Bool};
}
inline ParameterLook FailOnError() {
    return {.Name = "failOnError", .Label = "Fail on error", .Editor = Bool};
}
inline ParameterLook ExtraArgs(std::string_view name) {
    return {.Name = name, .Label = "Extra args (one token per line)", .Editor = Multiline};
}

// A shared choice list built once.
template <std::size_t N>
ReadOnlyList<std::string> List(const char* const (&items)[N]) {
    // N comes from the braces, so {"POST", "PUT", "PATCH"} gives 3 pointers and then 3 strings.
    // Each call builds a new list; it is the static in the calling function that makes it happen
    // once.
    return core::MakeList(std::vector<std::string>(std::begin(items), std::end(items)));
}

}  // namespace brelk::nodes::looks
