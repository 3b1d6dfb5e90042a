/*
 * Checks a script in two stages: the text becomes a tree of nodes, then each step in the tree is
 * matched against the rule for its verb. A checker object copies the step's argument into the step
 * record while it validates it, and the verb's rule then examines what was copied. The first
 * failure in a step is recorded as an error and the step is dropped, but checking goes on with the
 * next one, so one run reports many errors. Text that contains "${" has its reference syntax
 * checked, but is not held to the rules for literal values.
 */
#include "brelk/uia_core/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "brelk/common/text.hpp"
#include "script_tree.hpp"

namespace brelk::uia::parser {
namespace {

using common::text::ascii_lower;
using common::text::is_blank;
using script_tree::Entry;
using script_tree::Node;

// A failed check: the message recorded against the step.
using Check = std::optional<std::string>;

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// The emptiness test comes first because front() needs a character. "a1" and "_" pass; "1a" does
// not.
bool is_variable_name(std::string_view text) {
    return !text.empty() && is_name_start(text.front()) &&
           std::all_of(text.begin(), text.end(), is_name_char);
}

// Callers run check_references first, so a malformed reference is reported before this result lets
// a value skip its literal checks.
bool holds_reference(std::string_view text) { return text.find("${") != std::string_view::npos; }

// Every "${name}" must be closed and name a variable; "\${" starts an escaped sequence that
// runs to its closing brace.
Check check_references(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // An escaped sequence is jumped over whole, so the name inside it is not examined. Without
        // a closing brace the rest of the text is accepted as it is: "\${a" passes where "${a" is
        // an error. A doubled backslash does not cancel the escape, because the second one still
        // stands right before "${".
        if (text[i] == '\\' && text.substr(i + 1, 2) == "${") {
            const auto close = text.find('}', i + 3);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + 1;
            continue;
        }
        if (text.substr(i, 2) == "${") {
            const auto close = text.find('}', i + 2);
            if (close == std::string_view::npos) return "unclosed '${' in template";
            // For "${ab}" at position 0 the brace is at 4, so the name is the 2 characters from
            // position 2. "${}" fails here because an empty name is not valid.
            if (!is_variable_name(text.substr(i + 2, close - i - 2)))
                return "invalid template '" + std::string(text.substr(i, close - i + 1)) +
                       "' \u2014 a reference must be ${name} (letter/underscore then "
                       "letters/digits/underscore)";
            i = close + 1;
            continue;
        }
        ++i;
    }
    return std::nullopt;
}

template <class T>
bool parses_as(std::string_view text, T& out) {
    // from_chars skips no blanks and stops at the first character it can't use, so the end pointer
    // must reach the end of the text: "12a" and " 12" both fail. Overflow comes back in the error
    // code.
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool is_int32(std::string_view text) {
    // from_chars does not accept a leading plus, so it is removed here. The later test for a minus
    // keeps "+-5" from passing as "-5", and a lone "+" is refused as empty. 2147483647 passes and
    // 2147483648 does not.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return false;
    std::int32_t value = 0;
    return parses_as(text, value);
}

Check check_integer(std::string_view field, std::string_view text) {
    if (auto bad = check_references(text)) return bad;
    // A reference anywhere in the text is enough, so "1${n}" passes.
    if (holds_reference(text) || is_int32(text)) return std::nullopt;
    return std::string(field) + " must be an integer, got '" + std::string(text) + "'";
}

Check check_duration(std::string_view text) {
    if (auto bad = check_references(text)) return bad;
    if (holds_reference(text)) return std::nullopt;
    std::uint64_t value = 0;
    // Stricter than is_int32: no sign is accepted, so "+5" fails. The digit test is true for empty
    // text, which parses_as then refuses. The upper limit is that of an unsigned 64-bit integer.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        parses_as(text, value))
        return std::nullopt;
    return "timeout must be a non-negative integer, got '" + std::string(text) + "'";
}

Check check_into(std::string_view text) {
    // The field names a variable to write to, so it holds the bare name: "total" is valid,
    // "${total}" is not.
    if (is_variable_name(text)) return std::nullopt;
    return "into '" + std::string(text) + "' is not a valid variable name";
}

Check check_button(std::string_view text) {
    if (auto bad = check_references(text)) return bad;
    if (holds_reference(text)) return std::nullopt;
    // Case is ignored for the comparison only; the step keeps the text as written, and the message
    // quotes it that way.
    const auto lower = ascii_lower(text);
    if (lower == "left" || lower == "right" || lower == "double") return std::nullopt;
    return "click button must be left, right, or double, got '" + std::string(text) + "'";
}

Check check_property(std::string_view text) {
    if (auto bad = check_references(text)) return bad;
    if (holds_reference(text)) return std::nullopt;
    static constexpr std::array<std::string_view, 8> known{
        "text", "value", "name", "enabled", "checked", "selected", "exists", "bounds"};
    if (std::find(known.begin(), known.end(), ascii_lower(text)) != known.end())
        return std::nullopt;
    return "unknown property '" + std::string(text) +
           "' (expected text, name, enabled, checked, selected, exists, bounds)";
}

Check check_selector_text(std::string_view text) {
    if (auto bad = check_references(text)) return bad;
    if (holds_reference(text)) return std::nullopt;
    if (text.empty())
        return "selector is empty \u2014 an unquoted #id is a YAML comment; quote it as \"#id\"";
    // A prefix with nothing after it is refused here and on the next line. Other text passes
    // unexamined and is kept as written.
    if (text == "#") return "selector id is empty";
    if (text == "@") return "selector name is empty";
    return std::nullopt;
}

// An empty result means failure, with the reason in `error`; on success `error` is left untouched.
// The first bad field ends the reading.
std::optional<ElementSelector> selector_mapping(const Node& node, std::string& error) {
    ElementSelector selector;
    for (const Entry& entry : node.entries) {
        if (!entry.key.is_scalar()) {
            error = "selector field keys must be scalar names";
            return std::nullopt;
        }
        const std::string& key = entry.key.text;
        // The key picks the member that will receive the value, so the assignment at the end of
        // the loop serves every field, and a null pointer marks an unknown key.
        std::optional<std::string>* slot = key == "id"        ? &selector.id
                                           : key == "name"    ? &selector.name
                                           : key == "index"   ? &selector.index
                                           : key == "enabled" ? &selector.enabled
                                           : key == "checked" ? &selector.checked
                                           : key == "visible" ? &selector.visible
                                                              : nullptr;
        if (!slot) {
            error =
                "unknown selector field '" + key + "' (id, name, index, enabled, checked, visible)";
            return std::nullopt;
        }
        if (!entry.value.is_scalar()) {
            error = "selector field '" + key + "' must be a scalar value";
            return std::nullopt;
        }
        const std::string& value = entry.value.text;
        Check bad = check_references(value);
        if (!bad && !holds_reference(value)) {
            if ((key == "id" || key == "name") && value.empty()) {
                bad = "selector " + key + " is empty";
            } else if (key == "index") {
                // This test also refuses empty text, so front() below has a character to read. A
                // minus sign is tolerated only when nothing but zeros follows: "-0" passes, while
                // in "-3" the search finds the 3 and the value is refused.
                if (!is_int32(value))
                    bad = "selector " + key + " must be an integer, got '" + value + "'";
                else if (value.front() == '-' && value.find_first_not_of("-0") != std::string::npos)
                    bad =
                        "selector " + key + " must be a non-negative integer, got '" + value + "'";
            } else if ((key == "enabled" || key == "checked" || key == "visible") &&
                       value != "true" && value != "false") {
                // The comparison is exact, so "True" is refused.
                bad = "selector " + key + " must be true or false, got '" + value + "'";
            }
        }
        if (bad) {
            error = std::move(*bad);
            return std::nullopt;
        }
        *slot = value;
    }
    // The other fields only narrow a match: { index: 2 } alone is refused, { name: OK, index: 2 }
    // is accepted.
    if (!selector.id && !selector.name) {
        error = "selector must set at least one of id/name";
        return std::nullopt;
    }
    return selector;
}

// The value of a "selector" field or a selector argument.
std::optional<ElementSelector> read_selector(const Node& node, std::string& error) {
    // Fills either the text member or the separate fields, not both, so the two written forms stay
    // distinguishable in the step.
    if (node.kind == Node::Kind::mapping) return selector_mapping(node, error);
    if (node.kind == Node::Kind::sequence) {
        error = "selector must be a string or a mapping of id/name/index/enabled/checked/visible";
        return std::nullopt;
    }
    if (auto bad = check_selector_text(node.text)) {
        error = std::move(*bad);
        return std::nullopt;
    }
    ElementSelector selector;
    selector.text = node.text;
    return selector;
}

// Used both to count the operators in a step and to detect a comparison beside `state: absent`; a
// new operator must also be added to the allowed fields of waitElement and assert.
constexpr std::array<std::string_view, 5> operators{"equals", "notEquals", "contains", "isEmpty",
                                                    "isNotEmpty"};

// The checking of one step's argument.
class StepChecker {
  public:
    // Keeps a reference and a pointer, so the step and the argument's node must outlive the
    // checker. The argument is null when the step is a bare verb name. Checks write to the step as
    // they go, so after a failure it may be half filled.
    StepChecker(ScriptStep& step, const Node* argument) : step_(step), argument_(argument) {}

    Check no_argument() {
        // A null value counts as no argument, so `minimize:` is accepted just like `minimize`.
        if (argument_ && !argument_->null) return verb() + " takes no arguments";
        return std::nullopt;
    }

    Check single_value() {
        // A missing argument gets the same message as a mapping or a list.
        if (!argument_ || !argument_->is_scalar())
            return verb() + " takes a single value, not a mapping";
        if (auto bad = check_references(argument_->text)) return bad;
        step_.value = argument_->text;
        return std::nullopt;
    }

    // focus and click: a blank value counts as none.
    Check optional_value() {
        // Leaves the step's value unset, so `click: "  "` ends up the same as a bare `click`.
        if (!argument_ || (argument_->is_scalar() && is_blank(argument_->text)))
            return std::nullopt;
        if (auto bad = single_value()) return bad;
        if (step_.verb == "click") return check_button(*step_.value);
        return std::nullopt;
    }

    // Named fields: only `allowed`, every one of `required`; the "selector" field may be a
    // mapping, every other value must be a scalar.
    Check fields(std::initializer_list<std::string_view> allowed,
                 std::initializer_list<std::string_view> required) {
        // A bare verb name fails on the first required field. With nothing required it passes, and
        // the verb's own rule has to cope with a step that has no fields.
        if (!argument_) {
            if (required.size() == 0) return std::nullopt;
            return verb() + " requires field '" + std::string(*required.begin()) + "'";
        }
        if (argument_->kind != Node::Kind::mapping)
            return verb() + " takes named fields (a mapping)";
        for (const Entry& entry : argument_->entries) {
            if (!entry.key.is_scalar()) return verb() + ": field keys must be scalar names";
            const std::string& key = entry.key.text;
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                return verb() + ": unknown field '" + key + "'";
            if (key == "selector") {
                std::string error;
                auto selector = read_selector(entry.value, error);
                if (!selector) return error;
                // The selector is kept in its own member and not among the named fields; has()
                // hides that difference, field() does not.
                step_.selector = std::move(*selector);
                continue;
            }
            if (!entry.value.is_scalar())
                return verb() + " field '" + key + "' must be a scalar value";
            // Only the shape is checked here. The text goes in as it is, and each verb's rule
            // checks references and values afterwards.
            step_.fields[key] = entry.value.text;
        }
        // Runs after the loop, so an unknown field is reported ahead of a missing one: `move` with
        // y and z complains about z, not about the absent x.
        for (const auto field : required)
            if (!has(field)) return verb() + " requires field '" + std::string(field) + "'";
        return std::nullopt;
    }

    // A scalar selector, or named fields whose only allowed field is "selector".
    Check selector_or_fields(std::initializer_list<std::string_view> allowed,
                             std::initializer_list<std::string_view> required) {
        // `hover: "#ok"` means the same as `hover: { selector: "#ok" }`. This form returns without
        // looking at `required`, which is what lets toggle take a selector alone although its
        // mapping form demands a state.
        if (argument_ && argument_->is_scalar()) {
            std::string error;
            auto selector = read_selector(*argument_, error);
            if (!selector) return error;
            step_.selector = std::move(*selector);
            return std::nullopt;
        }
        return fields(allowed, required);
    }

    bool has(std::string_view field) const {
        return field == "selector" ? step_.selector.has_value()
                                   : step_.fields.contains(std::string(field));
    }
    // Null when the field was not given. The pointer leads into the step's own map, so it stays
    // valid only while that entry does.
    const std::string* field(std::string_view name) const {
        const auto found = step_.fields.find(std::string(name));
        return found == step_.fields.end() ? nullptr : &found->second;
    }

    // Reference checks of the given text fields that are present.
    Check references(std::initializer_list<std::string_view> names) const {
        for (const auto name : names)
            if (const auto* text = field(name))
                if (auto bad = check_references(*text)) return bad;
        return std::nullopt;
    }

    // Dereferences both fields without a test, so fields() must have succeeded with both names
    // required. The first bad one is reported.
    Check integers(std::string_view a, std::string_view b) const {
        if (auto bad = check_integer(a, *field(a))) return bad;
        return check_integer(b, *field(b));
    }

    Check optional_duration() const {
        if (const auto* timeout = field("timeout")) return check_duration(*timeout);
        return std::nullopt;
    }

    Check optional_property() const {
        if (const auto* property = field("property")) return check_property(*property);
        return std::nullopt;
    }

    // At most one operator; the compared value of equals/notEquals/contains is reference-checked.
    Check comparison() const {
        int count = 0;
        // Presence is what counts, whatever the value: `isEmpty: "false"` is still an operator.
        // With equals and contains the count is 2 and the step is refused.
        for (const auto op : operators) count += has(op) ? 1 : 0;
        if (count > 1) return verb() + " takes at most one operator";
        return references({"equals", "notEquals", "contains"});
    }

    // Needs the field to be present, so callers list "into" as required first.
    Check into() const { return check_into(*field("into")); }

    std::string verb() const { return step_.verb; }

  private:
    ScriptStep& step_;
    const Node* argument_;
};

// Each matching branch returns, so a verb is handled by exactly one rule. Inside a branch,
// fields() or selector_or_fields() has to come first, because the later checks read what it
// stored. Verbs are compared exactly: "Click" is an unknown command.
Check check_step(StepChecker& c, const std::string& verb) {
    static constexpr std::array<std::string_view, 8> selector_verbs{
        "hover",  "focusElement", "clearValue", "invoke",
        "select", "expand",       "collapse",   "scrollIntoView"};
    static constexpr std::array<std::string_view, 4> window_verbs{"minimize", "maximize", "restore",
                                                                  "closeWindow"};
    static constexpr std::array<std::string_view, 7> text_verbs{
        "attach", "scroll", "type", "keys", "keyDown", "setClipboard", "keyUp"};
    const auto in = [&](const auto& list) {
        return std::find(list.begin(), list.end(), verb) != list.end();
    };

    if (in(text_verbs) || verb == "wait") return c.single_value();
    if (in(window_verbs)) return c.no_argument();
    if (in(selector_verbs)) return c.selector_or_fields({"selector"}, {"selector"});
    if (verb == "focus" || verb == "click") return c.optional_value();
    if (verb == "waitWindow") {
        if (auto bad = c.fields({"title", "timeout"}, {"title"})) return bad;
        // The dereference relies on "title" having been required just above.
        const std::string& title = *c.field("title");
        if (auto bad = check_references(title)) return bad;
        if (!holds_reference(title) && is_blank(title)) return "waitWindow title must be non-empty";
        return c.optional_duration();
    }
    if (verb == "move" || verb == "dragTo" || verb == "moveWindow") {
        if (auto bad = c.fields({"x", "y"}, {"x", "y"})) return bad;
        return c.integers("x", "y");
    }
    if (verb == "moveRel") {
        if (auto bad = c.fields({"dx", "dy"}, {"dx", "dy"})) return bad;
        return c.integers("dx", "dy");
    }
    if (verb == "resizeWindow") {
        if (auto bad = c.fields({"w", "h"}, {"w", "h"})) return bad;
        return c.integers("w", "h");
    }
    if (verb == "clickElement") {
        if (auto bad = c.selector_or_fields({"selector", "button"}, {"selector"})) return bad;
        if (const auto* button = c.field("button")) return check_button(*button);
        return std::nullopt;
    }
    if (verb == "waitElement") {
        // Unlike clickElement, this verb has no short form: the selector must be given as a named
        // field.
        if (auto bad = c.fields({"selector", "timeout", "state", "property", "equals", "notEquals",
                                 "contains", "isEmpty", "isNotEmpty"},
                                {"selector"}))
            return bad;
        if (auto bad = c.optional_duration()) return bad;
        if (auto bad = c.optional_property()) return bad;
        if (auto bad = c.comparison()) return bad;
        if (const auto* state = c.field("state")) {
            if (auto bad = check_references(*state)) return bad;
            // The state is not known yet, so a conflict with a comparison can't be judged here and
            // the step passes.
            if (holds_reference(*state)) return std::nullopt;
            if (*state != "present" && *state != "absent")
                return "waitElement state must be present or absent, got '" + *state + "'";
            // A property counts even without an operator, so `state: absent` with `property: text`
            // is refused, while `state: present` may be combined with either.
            const bool compares =
                c.has("property") ||
                std::any_of(operators.begin(), operators.end(), [&](auto op) { return c.has(op); });
            if (*state == "absent" && compares)
                return std::string(
                    "waitElement state: absent cannot combine with a property comparison");
        }
        return std::nullopt;
    }
    if (verb == "getClipboard" || verb == "windowTitle" || verb == "mousePos") {
        if (auto bad = c.fields({"into"}, {"into"})) return bad;
        return c.into();
    }
    if (verb == "read") {
        if (auto bad = c.fields({"selector", "property", "into"}, {"selector", "into"})) return bad;
        if (auto bad = c.optional_property()) return bad;
        return c.into();
    }
    if (verb == "output") {
        if (auto bad = c.fields({"field", "value"}, {"field", "value"})) return bad;
        if (auto bad = c.references({"field", "value"})) return bad;
        // Only the name has to be non-blank; an empty value is accepted.
        if (is_blank(*c.field("field"))) return std::string("output field is empty");
        return std::nullopt;
    }
    if (verb == "assert") {
        if (auto bad = c.fields({"selector", "value", "property", "equals", "notEquals", "contains",
                                 "isEmpty", "isNotEmpty"},
                                {}))
            return bad;
        // Equal answers mean both or neither were given, and both cases are errors. The list of
        // required fields can't express this, so it is empty, and an `assert` without any argument
        // is also caught here.
        if (c.has("selector") == c.has("value"))
            return std::string("assert requires exactly one of 'selector' or 'value'");
        if (auto bad = c.references({"value"})) return bad;
        if (auto bad = c.optional_property()) return bad;
        return c.comparison();
    }
    if (verb == "setValue") {
        if (auto bad = c.fields({"selector", "value"}, {"selector", "value"})) return bad;
        // An empty value is allowed, since only its presence is required.
        return c.references({"value"});
    }
    if (verb == "toggle") {
        if (auto bad = c.selector_or_fields({"selector", "state"}, {"selector", "state"}))
            return bad;
        const auto* state = c.field("state");
        if (!state) return std::nullopt;  // the selector form toggles
        if (auto bad = check_references(*state)) return bad;
        if (holds_reference(*state)) return std::nullopt;
        // Case is ignored here, so "On" is accepted, whereas waitElement compares its state
        // exactly.
        const auto lower = ascii_lower(*state);
        if (lower != "on" && lower != "off" && lower != "toggle")
            return "toggle state must be on, off, or toggle, got '" + *state + "'";
        return std::nullopt;
    }
    return "unknown command '" + verb + "'";
}

// Adds at most one error for each step, at the step's own line, and keeps only the steps that
// passed. With errors present, the list of steps can therefore be shorter than the script's.
void check_steps(const Node& list, ParsedScript& out) {
    for (const Node& item : list.items) {
        ScriptStep step;
        step.line = item.line;
        const Node* argument = nullptr;
        if (item.kind == Node::Kind::sequence) {
            out.errors.push_back(
                {item.line, "a step must be a verb name or a { verb: arg } mapping"});
            continue;
        }
        if (item.kind == Node::Kind::mapping) {
            // The key is the verb and its value the argument, so there must be exactly one entry.
            // `{ click: left, wait: 5 }` is refused, and so is an empty mapping, which leaves
            // front() below an entry to read.
            if (item.entries.size() != 1) {
                out.errors.push_back(
                    {item.line, "a step must be a single verb (one key), got a multi-key mapping"});
                continue;
            }
            if (!item.entries.front().key.is_scalar()) {
                out.errors.push_back(
                    {item.line, "a step must be a verb name or a { verb: arg } mapping"});
                continue;
            }
            step.verb = item.entries.front().key.text;
            // Points into the tree, which parse_script keeps alive until all steps are checked.
            argument = &item.entries.front().value;
        } else {
            step.verb = item.text;
        }
        StepChecker checker(step, argument);
        if (auto bad = check_step(checker, step.verb)) {
            out.errors.push_back({item.line, std::move(*bad)});
            continue;
        }
        // Moved only now: the checker works on this same object until check_step returns.
        out.steps.push_back(std::move(step));
    }
}

// A bad entry is reported and skipped, and the others are still collected. Names and values are
// stored as written.
void read_vars(const Entry& vars, ParsedScript& out) {
    if (vars.value.kind != Node::Kind::mapping) {
        out.errors.push_back({vars.key.line, "'vars' must be a mapping of name: value"});
        return;
    }
    for (const Entry& entry : vars.value.entries) {
        if (!entry.key.is_scalar() || !entry.value.is_scalar()) {
            // A key that is not a scalar has no text to show, so the message uses a question mark.
            const std::string name = entry.key.is_scalar() ? entry.key.text : "?";
            out.errors.push_back({entry.key.line, "vars '" + name + "' must be a scalar value"});
            continue;
        }
        out.variables[entry.key.text] = entry.value.text;
    }
}

}  // namespace

// Problems in the script are returned in the result, not thrown. A text the tree builder refuses
// yields that single error and no steps.
ParsedScript parse_script(std::string_view text) {
    ParsedScript out;
    auto tree = script_tree::build(text);
    if (auto* refusal = std::get_if<script_tree::Refusal>(&tree)) {
        out.errors.push_back({refusal->line, std::move(refusal->message)});
        return out;
    }
    // An empty document is no error: the result has neither steps nor errors.
    if (std::holds_alternative<script_tree::Empty>(tree)) return out;
    const Node& root = std::get<Node>(tree);
    // A bare list is the short form of a mapping with only `steps`. Errors are added in list
    // order, so there is nothing to sort.
    if (root.kind == Node::Kind::sequence) {
        check_steps(root, out);
        return out;
    }
    if (root.kind != Node::Kind::mapping) {
        out.errors.push_back(
            {root.line, "script must be a sequence of steps or a { steps: [...] } mapping"});
        return out;
    }
    const Node* steps = nullptr;
    for (const Entry& entry : root.entries) {
        const std::string key = entry.key.is_scalar() ? entry.key.text : "?";
        if (entry.key.is_scalar() && key == "vars") {
            read_vars(entry, out);
        } else if (entry.key.is_scalar() && key == "steps") {
            // Only remembered here and checked after the loop, so `vars` and `steps` may come in
            // either order. An unknown key is reported without ending the loop.
            steps = &entry.value;
        } else {
            out.errors.push_back({entry.key.line, "unknown top-level key '" + key +
                                                      "' (only 'vars' and 'steps' are allowed)"});
        }
    }
    if (!steps || steps->kind != Node::Kind::sequence) {
        out.errors.push_back({root.line, "document mapping must have a 'steps:' sequence"});
        return out;
    }
    check_steps(*steps, out);
    std::stable_sort(out.errors.begin(), out.errors.end(),
                     [](const ScriptError& a, const ScriptError& b) { return a.line < b.line; });
    return out;
}

std::string format_errors(std::span<const ScriptError> errors) {
    std::string text;
    for (const auto& error : errors) {
        // Empty text marks the first error, so no separator leads or trails; no errors give an
        // empty string.
        if (!text.empty()) text += "; ";
        text += "line " + std::to_string(error.line) + ": " + error.message;
    }
    return text;
}

}  // namespace brelk::uia::parser
