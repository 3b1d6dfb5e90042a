#pragma once

// The checked form of a UI-automation script: its steps, its variables and the errors
// found while checking it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brelk::uia {

// An element as a script names it: the text form exactly as written, or the fields of the
// mapping form.
struct ElementSelector {
    std::optional<std::string> text;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> index;
    std::optional<std::string> enabled;
    std::optional<std::string> checked;
    std::optional<std::string> visible;

    friend bool operator==(const ElementSelector&, const ElementSelector&) = default;
};

// One verb with its arguments. Numbers, flags and durations stay text: any of them may be a
// variable reference that the automation program resolves.
struct ScriptStep {
    std::string verb;
    std::size_t line = 0;
    // The argument of a single-value verb (absent when a verb that may take one has none).
    std::optional<std::string> value;
    std::optional<ElementSelector> selector;
    // Named fields other than the selector, by name.
    std::map<std::string, std::string> fields;

    friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

struct ScriptError {
    std::size_t line = 0;
    std::string message;

    friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

struct ParsedScript {
    std::vector<ScriptStep> steps;
    // In ascending byte order of the names; a later duplicate replaces an earlier one.
    std::map<std::string, std::string> variables;
    std::vector<ScriptError> errors;
};

}  // namespace brelk::uia
