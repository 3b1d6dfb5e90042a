#include "brelk/core/automation_verbs.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "brelk/common/text.hpp"

namespace brelk::core {

namespace {

using Refusal = std::unexpected<AutomationParseException>;

Refusal refuse(std::string message) {
    return std::unexpected(AutomationParseException{std::move(message)});
}

bool automation_verbs_has_vars(std::string_view text) {
    return text.find("${") != std::string_view::npos;
}

// An optional sign, then decimal digits only, within 32 bits.
std::optional<std::int32_t> parse_int32(std::string_view text, bool allow_sign) {
    std::string_view digits = text;
    bool negative = false;
    if (allow_sign && !digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

bool is_variable_name(std::string_view text) {
    const auto start = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (text.empty() || !start(text.front())) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return start(c) || (c >= '0' && c <= '9'); });
}

bool is_operator(std::string_view key) {
    const auto all = AutomationOperators::All();
    return std::find(all.begin(), all.end(), key) != all.end();
}

// The operator keys of a mapping argument, in written order.
std::vector<std::string> operators_of(const AutomationArg& arg) {
    std::vector<std::string> found;
    for (auto& key : arg.Keys()) {
        if (is_operator(key)) found.push_back(std::move(key));
    }
    return found;
}

// The first key of the argument outside `allowed` and the operators.
std::optional<std::string> unknown_key(const AutomationArg& arg,
                                       std::initializer_list<std::string_view> allowed) {
    for (const auto& key : arg.Keys()) {
        if (!is_operator(key) && std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return key;
    }
    return std::nullopt;
}

// The comparand of an operator that takes one.
AutomationResult<std::optional<ScriptValue>> comparand(const AutomationArg& arg,
                                                       const std::optional<std::string>& op) {
    if (!op || !AutomationOperators::TakesComparand(*op)) return std::nullopt;
    auto text = arg.RequiredText(*op);
    if (!text) return std::unexpected(text.error());
    auto value = AutomationVerbs::Val(*text);
    if (!value) return std::unexpected(value.error());
    return std::optional<ScriptValue>(std::move(*value));
}

// The parse operations of the table.

template <class Record, auto Member>
AutomationResult<AutomationCommand> scalar_value(const AutomationArg& arg) {
    auto text = arg.ScalarText();
    if (!text) return std::unexpected(text.error());
    auto value = AutomationVerbs::Val(*text);
    if (!value) return std::unexpected(value.error());
    Record record;
    record.*Member = std::move(*value);
    return record;
}

template <class Record>
AutomationResult<AutomationCommand> selector_verb(const AutomationArg& arg) {
    if (arg.IsMapping()) {
        if (auto allowed = arg.AllowOnly({"selector"}); !allowed)
            return std::unexpected(allowed.error());
    }
    auto selector = AutomationVerbs::ParseSelectorTemplate(arg);
    if (!selector) return std::unexpected(selector.error());
    return Record{.Selector = std::move(*selector)};
}

// Two required integer fields, checked in this order.
template <class Record, auto First, auto Second>
AutomationResult<AutomationCommand> int_pair(const AutomationArg& arg, std::string_view first,
                                             std::string_view second) {
    if (auto allowed = arg.AllowOnly({first, second}); !allowed)
        return std::unexpected(allowed.error());
    auto a = AutomationVerbs::Int(arg, first);
    if (!a) return std::unexpected(a.error());
    auto b = AutomationVerbs::Int(arg, second);
    if (!b) return std::unexpected(b.error());
    Record record;
    record.*First = std::move(*a);
    record.*Second = std::move(*b);
    return record;
}

template <class Record>
AutomationResult<AutomationCommand> xy_verb(const AutomationArg& arg) {
    return int_pair<Record, &Record::X, &Record::Y>(arg, "x", "y");
}

template <class Record>
AutomationResult<AutomationCommand> into_verb(const AutomationArg& arg) {
    if (auto allowed = arg.AllowOnly({"into"}); !allowed) return std::unexpected(allowed.error());
    auto into = arg.RequiredText("into");
    if (!into) return std::unexpected(into.error());
    auto name = AutomationVerbs::VarName(*into);
    if (!name) return std::unexpected(name.error());
    return Record{.Into = std::move(*name)};
}

template <WindowStateKind State>
AutomationResult<AutomationCommand> window_state(const AutomationArg& arg) {
    if (auto none = arg.ExpectNoArgument(); !none) return std::unexpected(none.error());
    return WindowStateCommand{.State = State};
}

AutomationResult<AutomationCommand> parse_focus(const AutomationArg& arg) {
    if (arg.IsBare()) return FocusMainCommand{};
    auto text = arg.ScalarText();
    if (!text) return std::unexpected(text.error());
    if (common::text::is_blank(*text)) return FocusMainCommand{};
    auto title = AutomationVerbs::Val(*text);
    if (!title) return std::unexpected(title.error());
    return FocusWindowCommand{.TitleSubstring = std::move(*title)};
}

AutomationResult<AutomationCommand> parse_wait_window(const AutomationArg& arg) {
    if (auto allowed = arg.AllowOnly({"title", "timeout"}); !allowed)
        return std::unexpected(allowed.error());
    auto title = arg.RequiredText("title");
    if (!title) return std::unexpected(title.error());
    if (!automation_verbs_has_vars(*title) && common::text::is_blank(*title))
        return refuse("waitWindow title must be non-empty");
    auto value = AutomationVerbs::Val(*title);
    if (!value) return std::unexpected(value.error());
    auto timeout_text = arg.OptionalText("timeout");
    if (!timeout_text) return std::unexpected(timeout_text.error());
    auto timeout = AutomationVerbs::OptionalTimeout(*timeout_text);
    if (!timeout) return std::unexpected(timeout.error());
    return WaitWindowCommand{.TitleSubstring = std::move(*value), .TimeoutMs = std::move(*timeout)};
}

AutomationResult<AutomationCommand> parse_move_rel(const AutomationArg& arg) {
    return int_pair<MoveRelCommand, &MoveRelCommand::Dx, &MoveRelCommand::Dy>(arg, "dx", "dy");
}

AutomationResult<AutomationCommand> parse_resize_window(const AutomationArg& arg) {
    return int_pair<ResizeWindowCommand, &ResizeWindowCommand::W, &ResizeWindowCommand::H>(arg, "w",
                                                                                           "h");
}

AutomationResult<AutomationCommand> parse_click(const AutomationArg& arg) {
    if (arg.IsBare()) return ClickCommand{};
    auto text = arg.ScalarText();
    if (!text) return std::unexpected(text.error());
    auto kind = AutomationVerbs::ClickButton(*text);
    if (!kind) return std::unexpected(kind.error());
    return ClickCommand{.Kind = *kind};
}

AutomationResult<AutomationCommand> parse_click_element(const AutomationArg& arg) {
    if (arg.IsScalar()) {
        auto selector = AutomationVerbs::SelectorScalar(arg.ScalarText().value());
        if (!selector) return std::unexpected(selector.error());
        return ClickElementCommand{.Selector = std::move(*selector)};
    }
    if (auto allowed = arg.AllowOnly({"selector", "button"}); !allowed)
        return std::unexpected(allowed.error());
    auto selector = AutomationVerbs::ParseSelectorTemplate(arg);
    if (!selector) return std::unexpected(selector.error());
    auto button = arg.OptionalText("button");
    if (!button) return std::unexpected(button.error());
    auto kind = AutomationVerbs::ClickButton(*button);
    if (!kind) return std::unexpected(kind.error());
    return ClickElementCommand{.Selector = std::move(*selector), .Kind = *kind};
}

AutomationResult<AutomationCommand> parse_wait_element(const AutomationArg& arg) {
    auto command = AutomationVerbs::ParseWaitElement(arg);
    if (!command) return std::unexpected(command.error());
    return std::move(*command);
}

AutomationResult<AutomationCommand> parse_set_value(const AutomationArg& arg) {
    if (auto allowed = arg.AllowOnly({"selector", "value"}); !allowed)
        return std::unexpected(allowed.error());
    auto selector = AutomationVerbs::ParseSelectorTemplate(arg);
    if (!selector) return std::unexpected(selector.error());
    auto text = arg.RequiredText("value");
    if (!text) return std::unexpected(text.error());
    auto value = AutomationVerbs::Val(*text);
    if (!value) return std::unexpected(value.error());
    return SetValueCommand{.Selector = std::move(*selector), .Value = std::move(*value)};
}

AutomationResult<AutomationCommand> parse_toggle(const AutomationArg& arg) {
    if (arg.IsScalar()) {
        auto selector = AutomationVerbs::SelectorScalar(arg.ScalarText().value());
        if (!selector) return std::unexpected(selector.error());
        return ToggleCommand{.Selector = std::move(*selector), .State = ToggleTarget::Toggle};
    }
    if (auto allowed = arg.AllowOnly({"selector", "state"}); !allowed)
        return std::unexpected(allowed.error());
    auto selector = AutomationVerbs::ParseSelectorTemplate(arg);
    if (!selector) return std::unexpected(selector.error());
    auto text = arg.RequiredText("state");
    if (!text) return std::unexpected(text.error());
    auto state = AutomationVerbs::ParseToggleState(*text);
    if (!state) return std::unexpected(state.error());
    return ToggleCommand{.Selector = std::move(*selector), .State = *state};
}

AutomationResult<AutomationCommand> parse_read(const AutomationArg& arg) {
    if (auto allowed = arg.AllowOnly({"selector", "property", "into"}); !allowed)
        return std::unexpected(allowed.error());
    auto selector = AutomationVerbs::ParseSelectorTemplate(arg);
    if (!selector) return std::unexpected(selector.error());
    auto property_text = arg.OptionalText("property");
    if (!property_text) return std::unexpected(property_text.error());
    auto property = AutomationVerbs::ParseProperty(property_text->value_or("text"));
    if (!property) return std::unexpected(property.error());
    auto into = arg.RequiredText("into");
    if (!into) return std::unexpected(into.error());
    auto name = AutomationVerbs::VarName(*into);
    if (!name) return std::unexpected(name.error());
    return ReadCommand{
        .Selector = std::move(*selector), .Property = *property, .Into = std::move(*name)};
}

AutomationResult<AutomationCommand> parse_output(const AutomationArg& arg) {
    if (auto allowed = arg.AllowOnly({"field", "value"}); !allowed)
        return std::unexpected(allowed.error());
    auto field_text = arg.RequiredText("field");
    if (!field_text) return std::unexpected(field_text.error());
    auto field = AutomationVerbs::FieldName(*field_text);
    if (!field) return std::unexpected(field.error());
    auto text = arg.RequiredText("value");
    if (!text) return std::unexpected(text.error());
    auto value = AutomationVerbs::Val(*text);
    if (!value) return std::unexpected(value.error());
    return OutputCommand{.Field = std::move(*field), .Value = std::move(*value)};
}

AutomationResult<AutomationCommand> parse_assert(const AutomationArg& arg) {
    auto command = AutomationVerbs::ParseAssert(arg);
    if (!command) return std::unexpected(command.error());
    return std::move(*command);
}

struct Tables {
    std::vector<AutomationVerb> all;
    std::map<std::string, const AutomationVerb*, std::less<>> by_name;
    std::vector<std::string> names;
    std::string reference;
};

const Tables& tables() {
    static const Tables built = [] {
        Tables t;
        t.all = {
            {"attach", "attach: \"<name>|<pid>\"", "Select the target process by name or PID.",
             "attach: \"notepad\"", &scalar_value<AttachCommand, &AttachCommand::Target>},
            {"focus", "focus  |  focus: \"<titleSub>\"",
             "Foreground the target window (or one whose title contains the text).",
             "focus: \"Untitled - Notepad\"", &parse_focus},
            {"waitWindow", "waitWindow: { title, [timeout] }",
             "Poll until a window title contains the text, else fail.",
             "waitWindow: { title: \"Notepad\", timeout: 5000 }", &parse_wait_window},
            {"move", "move: { x, y }", "Move the mouse to absolute screen pixels.",
             "move: { x: 400, y: 300 }", &xy_verb<MoveCommand>},
            {"moveRel", "moveRel: { dx, dy }", "Move the mouse by a signed pixel delta.",
             "moveRel: { dx: 10, dy: -5 }", &parse_move_rel},
            {"click", "click  |  click: left|right|double", "Click at the current cursor position.",
             "click: right", &parse_click},
            {"dragTo", "dragTo: { x, y }", "Press-drag from the cursor to absolute pixels.",
             "dragTo: { x: 800, y: 600 }", &xy_verb<DragToCommand>},
            {"scroll", "scroll: <lines>", "Scroll the wheel by signed lines (negative = down).",
             "scroll: -3", &scalar_value<ScrollCommand, &ScrollCommand::Lines>},
            {"clickElement", "clickElement: <selector>  |  { selector, [button] }",
             "Find a control and click it (implicit-wait).", "clickElement: \"#save\"",
             &parse_click_element},
            {"hover", "hover: <selector>", "Move the mouse over a control (implicit-wait).",
             "hover: \"#save\"", &selector_verb<HoverCommand>},
            {"waitElement",
             "waitElement: { selector, [state: present|absent], [property], [<op>], [timeout] }",
             "Poll until a control is present, absent, or a property comparison passes, else fail.",
             "waitElement: { selector: \"#save\", timeout: 5000 }", &parse_wait_element},
            {"focusElement", "focusElement: <selector>",
             "Set UIA keyboard focus to a control (fails loud if focus can't be set).",
             "focusElement: \"#search\"", &selector_verb<FocusElementCommand>},
            {"setValue", "setValue: { selector, value }",
             "Set a control's value via the Value pattern (fails loud if read-only/unsupported).",
             "setValue: { selector: \"#search\", value: \"${query}\" }", &parse_set_value},
            {"clearValue", "clearValue: <selector>",
             "Clear a control's value via the Value pattern.", "clearValue: \"#search\"",
             &selector_verb<ClearValueCommand>},
            {"invoke", "invoke: <selector>",
             "Invoke a control (Invoke -> Toggle -> SelectionItem -> ExpandCollapse -> physical "
             "click).",
             "invoke: \"#save\"", &selector_verb<InvokeCommand>},
            {"toggle", "toggle: { selector, state: on|off|toggle }  |  toggle: <selector>",
             "Set a toggle control's state via the Toggle pattern.",
             "toggle: { selector: \"#remember\", state: on }", &parse_toggle},
            {"select", "select: <selector>",
             "Select a list/radio item via the SelectionItem pattern (idempotent).",
             "select: \"@Choice A\"", &selector_verb<SelectCommand>},
            {"expand", "expand: <selector>",
             "Expand a control via the ExpandCollapse pattern (idempotent).",
             "expand: \"#options\"", &selector_verb<ExpandCommand>},
            {"collapse", "collapse: <selector>",
             "Collapse a control via the ExpandCollapse pattern (idempotent).",
             "collapse: \"#options\"", &selector_verb<CollapseCommand>},
            {"scrollIntoView", "scrollIntoView: <selector>",
             "Scroll a control into view via the ScrollItem pattern.",
             "scrollIntoView: \"@Last row\"", &selector_verb<ScrollIntoViewCommand>},
            {"type", "type: \"<text>\"", "Send literal text to the focused control.",
             "type: \"hello ${user}\"", &scalar_value<TypeCommand, &TypeCommand::Text>},
            {"keys", "keys: \"<chord>\"", "Send a key chord (ctrl/alt/shift/win + key).",
             "keys: \"ctrl+s\"", &scalar_value<KeysCommand, &KeysCommand::Chord>},
            {"keyDown", "keyDown: \"<key>\"", "Press and hold a single key.", "keyDown: \"shift\"",
             &scalar_value<KeyDownCommand, &KeyDownCommand::Key>},
            {"keyUp", "keyUp: \"<key>\"", "Release a held key.", "keyUp: \"shift\"",
             &scalar_value<KeyUpCommand, &KeyUpCommand::Key>},
            {"moveWindow", "moveWindow: { x, y }", "Move the target window to absolute pixels.",
             "moveWindow: { x: 100, y: 100 }", &xy_verb<MoveWindowCommand>},
            {"resizeWindow", "resizeWindow: { w, h }", "Resize the target window.",
             "resizeWindow: { w: 800, h: 600 }", &parse_resize_window},
            {"minimize", "minimize", "Minimise the target window.", "minimize",
             &window_state<WindowStateKind::minimize>},
            {"maximize", "maximize", "Maximise the target window.", "maximize",
             &window_state<WindowStateKind::maximize>},
            {"restore", "restore", "Restore the target window.", "restore",
             &window_state<WindowStateKind::restore>},
            {"closeWindow", "closeWindow", "Close the target window.", "closeWindow",
             &window_state<WindowStateKind::closeWindow>},
            {"setClipboard", "setClipboard: \"<text>\"", "Write text to the clipboard.",
             "setClipboard: \"hello\"",
             &scalar_value<SetClipboardCommand, &SetClipboardCommand::Text>},
            {"getClipboard", "getClipboard: { into }", "Read the clipboard into a variable.",
             "getClipboard: { into: c }", &into_verb<GetClipboardCommand>},
            {"read", "read: { selector, [property], into }", "Read a UIA property into a variable.",
             "read: { selector: \"#status\", property: text, into: s }", &parse_read},
            {"windowTitle", "windowTitle: { into }",
             "Read the focused window title into a variable.", "windowTitle: { into: w }",
             &into_verb<WindowTitleCommand>},
            {"mousePos", "mousePos: { into }",
             "Read the cursor position (\"x,y\") into a variable.", "mousePos: { into: p }",
             &into_verb<MousePosCommand>},
            {"output", "output: { field, value }", "Add field -> value to the `value` output JSON.",
             "output: { field: result, value: \"${s}\" }", &parse_output},
            {"assert", "assert: { selector, [property], [<op>] }  |  { value, [<op>] }",
             "Fail loud between steps.", "assert: { selector: \"#save\", property: enabled }",
             &parse_assert},
            {"wait", "wait: <ms>", "Pause for milliseconds.", "wait: 500",
             &scalar_value<WaitCommand, &WaitCommand::Milliseconds>},
        };
        for (const auto& verb : t.all) {
            t.by_name.emplace(verb.Name, &verb);
            t.names.push_back(verb.Name);
        }
        t.reference = AutomationVerbs::BuildReference(t.all);
        return t;
    }();
    return built;
}

}  // namespace

AutomationArg::AutomationArg(std::string verb, const YamlNode* argument)
    : verb_(std::move(verb)), argument_(argument) {}

AutomationParseException AutomationArg::refuse(std::string message) const {
    return AutomationParseException{std::move(message)};
}

AutomationResult<std::string> AutomationArg::ScalarText() const {
    if (IsBare()) return std::string();
    if (!IsScalar())
        return std::unexpected(refuse(verb_ + " takes a single value, not a mapping or a list"));
    return argument_->is_null() ? std::string() : argument_->text;
}

std::vector<std::string> AutomationArg::Keys() const {
    std::vector<std::string> keys;
    if (!IsMapping()) return keys;
    for (const auto& [key, value] : argument_->pairs) {
        if (key.kind == YamlNode::Kind::Scalar) keys.push_back(key.text);
    }
    return keys;
}

const YamlNode* AutomationArg::FieldNode(std::string_view key) const {
    if (!IsMapping()) return nullptr;
    for (const auto& [k, value] : argument_->pairs) {
        if (k.kind == YamlNode::Kind::Scalar && k.text == key) return &value;
    }
    return nullptr;
}

AutomationResult<std::optional<std::string>> AutomationArg::OptionalText(
    std::string_view key) const {
    const YamlNode* node = FieldNode(key);
    if (!node) return std::nullopt;
    if (node->kind != YamlNode::Kind::Scalar) {
        return std::unexpected(
            refuse(verb_ + " field '" + std::string(key) + "' must be a single value"));
    }
    return node->is_null() ? std::string() : node->text;
}

AutomationResult<std::string> AutomationArg::RequiredText(std::string_view key) const {
    auto text = OptionalText(key);
    if (!text) return std::unexpected(text.error());
    if (!*text)
        return std::unexpected(refuse(verb_ + " requires field '" + std::string(key) + "'"));
    return std::move(**text);
}

AutomationResult<void> AutomationArg::AllowOnly(
    std::initializer_list<std::string_view> keys) const {
    if (!IsMapping()) return std::unexpected(refuse(verb_ + " takes a mapping of fields"));
    for (const auto& [key, value] : argument_->pairs) {
        if (key.kind != YamlNode::Kind::Scalar)
            return std::unexpected(refuse(verb_ + " field names must be scalar names"));
        if (std::find(keys.begin(), keys.end(), key.text) == keys.end()) {
            return std::unexpected(refuse(verb_ + ": unknown field '" + key.text + "'"));
        }
    }
    return {};
}

AutomationResult<void> AutomationArg::ExpectNoArgument() const {
    if (!IsBare() && !argument_->is_null())
        return std::unexpected(refuse(verb_ + " takes no argument"));
    return {};
}

std::string AutomationVerb::ToString() const {
    return "AutomationVerb { Name = " + Name + ", Syntax = " + Syntax + ", Summary = " + Summary +
           ", Example = " + Example + ", Parse = AutomationParse }";
}

namespace AutomationVerbs {

std::span<const AutomationVerb> All() { return tables().all; }

const AutomationVerb* ByName(std::string_view name) {
    const auto& by_name = tables().by_name;
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

std::span<const std::string> Names() { return tables().names; }

const std::string& Reference() { return tables().reference; }

std::span<const std::string_view> SelectorFields() {
    static constexpr std::array<std::string_view, 6> fields{"id",      "name",    "index",
                                                            "enabled", "checked", "visible"};
    return fields;
}

std::string BuildReference(std::span<const AutomationVerb> verbs) {
    constexpr std::size_t kSyntaxWidth = 46;
    std::string out;
    const auto line = [&](std::string_view text) { out.append(text).append("\r\n"); };
    line(
        "Brelk UI automation script \u2014 a YAML flow of fixed-vocabulary steps (NOT an "
        "expression language).");
    line("Document = a bare sequence of steps, or a mapping { vars: {...}, steps: [...] }.");
    line(
        "A step is a scalar (no-arg verb) or a single-key mapping { verb: arg }. YAML # starts a "
        "comment,");
    line(
        "so quote selectors: \"#id\" / \"@name\". Variables: ${name} (pure substitution, no "
        "expressions);");
    line(
        "seed via the `vars` input or an inline vars: block; capture via "
        "read/getClipboard/windowTitle/mousePos.");
    line("");
    line("Steps:");
    for (const auto& verb : verbs) {
        std::string row = "  " + verb.Syntax;
        if (verb.Syntax.size() < kSyntaxWidth) row.append(kSyntaxWidth - verb.Syntax.size(), ' ');
        line(row + "  " + verb.Summary);
    }
    line("");
    line(
        "Selectors: \"#AutomationId\" | \"@Name\" | \"Name\"  (quote them \u2014 an unquoted #id "
        "is a YAML comment)");
    line(
        "  compound: selector: { id, name, index, enabled, checked, visible } \u2014 AND of all "
        "set fields,");
    line("            index is 0-based AFTER other filters; needs at least one of id/name.");
    line("Properties (read/assert): text name enabled checked selected exists bounds");
    line("Operators (assert): equals notEquals contains isEmpty isNotEmpty");
    line(
        "Key tokens: ctrl alt shift win; a-z 0-9 enter tab esc space backspace delete insert home "
        "end");
    line("           pageup pagedown up down left right f1-f12 (combine with '+').");
    line(
        "Loops/conditionals come from wiring control.if / Looper around the node, never inside the "
        "script.");
    line("");
    line("Example:");
    line("  - focus");
    line("  - type: \"${user}\"");
    line("  - clickElement: \"#save\"");
    line("  - read: { selector: \"#status\", into: s }");
    line("  - assert: { value: \"${s}\", contains: \"OK\" }");
    line("  - output: { field: result, value: \"${s}\" }");
    return out;
}

AutomationResult<ScriptValue> Val(std::string_view text) {
    if (automation_verbs_has_vars(text)) {
        if (auto problem = ScriptTemplate::ValidateSyntax(text)) return refuse(std::move(*problem));
    }
    return ScriptValue{std::string(text)};
}

AutomationResult<ScriptValue> Int(const AutomationArg& arg, std::string_view key) {
    auto text = arg.RequiredText(key);
    if (!text) return std::unexpected(text.error());
    auto value = Val(*text);
    if (!value) return value;
    if (automation_verbs_has_vars(*text)) return value;
    if (!parse_int32(*text, true))
        return refuse(std::string(key) + " must be an integer, got '" + *text + "'");
    return value;
}

AutomationResult<std::optional<ScriptValue>> OptionalTimeout(
    const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = Val(*text);
    if (!value) return std::unexpected(value.error());
    if (!automation_verbs_has_vars(*text) && !parse_int32(*text, false)) {
        return refuse("timeout must be a non-negative integer, got '" + *text + "'");
    }
    return std::optional<ScriptValue>(std::move(*value));
}

AutomationResult<std::string> Require(const std::optional<std::string>& text,
                                      std::string_view what) {
    if (!text || text->empty()) return refuse(std::string(what) + " is empty");
    return *text;
}

AutomationResult<ElementSelector> ParseSelector(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return refuse(
            "selector is empty \u2014 an unquoted #id is a YAML comment; quote it as \"#id\"");
    }
    ElementSelector selector;
    const auto rest = [&] { return std::optional<std::string>(text->substr(1)); };
    if (text->front() == '#') {
        auto id = Require(rest(), "selector id");
        if (!id) return std::unexpected(id.error());
        selector.AutomationId = std::move(*id);
    } else if (text->front() == '@') {
        auto name = Require(rest(), "selector name");
        if (!name) return std::unexpected(name.error());
        selector.Name = std::move(*name);
    } else {
        selector.Name = *text;
    }
    return selector;
}

AutomationResult<SelectorTemplate> SelectorScalar(std::string_view text) {
    auto value = Val(text);
    if (!value) return std::unexpected(value.error());
    if (!automation_verbs_has_vars(text)) {
        if (auto checked = ParseSelector(std::string(text)); !checked)
            return std::unexpected(checked.error());
    }
    return SelectorTemplate{.Scalar = std::move(*value)};
}

AutomationResult<SelectorTemplate> ParseSelectorTemplate(const AutomationArg& arg) {
    if (arg.IsScalar() || arg.IsBare()) return SelectorScalar(arg.ScalarText().value());
    const YamlNode* node = arg.FieldNode("selector");
    if (!node) return refuse(arg.VerbLabel() + " requires field 'selector'");
    return ParseSelectorNode(node);
}

AutomationResult<SelectorTemplate> ParseSelectorNode(const YamlNode* node) {
    if (node && node->kind == YamlNode::Kind::Scalar)
        return SelectorScalar(node->is_null() ? "" : node->text);
    if (!node || node->kind != YamlNode::Kind::Mapping) {
        return refuse(
            "selector must be a string or a mapping of id/name/index/enabled/checked/visible");
    }
    SelectorTemplate selector;
    const auto fields = SelectorFields();
    for (const auto& [key, value] : node->pairs) {
        if (key.kind != YamlNode::Kind::Scalar)
            return refuse("selector field keys must be scalar names");
        if (std::find(fields.begin(), fields.end(), key.text) == fields.end()) {
            return refuse("unknown selector field '" + key.text +
                          "' (id, name, index, enabled, checked, visible)");
        }
        if (value.kind != YamlNode::Kind::Scalar)
            return refuse("selector field '" + key.text + "' must be a scalar value");
        const std::string text = value.is_null() ? std::string() : value.text;
        AutomationResult<ScriptValue> field =
            key.text == "id" || key.text == "name" ? SelectorTextField(text, key.text)
            : key.text == "index"                  ? SelectorIntField(text, key.text)
                                                   : SelectorBoolField(text, key.text);
        if (!field) return std::unexpected(field.error());
        auto& member = key.text == "id"        ? selector.Id
                       : key.text == "name"    ? selector.Name
                       : key.text == "index"   ? selector.Index
                       : key.text == "enabled" ? selector.Enabled
                       : key.text == "checked" ? selector.Checked
                                               : selector.Visible;
        member = std::move(*field);
    }
    if (!selector.Id && !selector.Name) return refuse("selector must set at least one of id/name");
    return selector;
}

AutomationResult<ScriptValue> SelectorTextField(std::string_view text, std::string_view field) {
    auto value = Val(text);
    if (!value) return value;
    if (!automation_verbs_has_vars(text) && text.empty())
        return refuse("selector " + std::string(field) + " is empty");
    return value;
}

AutomationResult<ScriptValue> SelectorIntField(std::string_view text, std::string_view field) {
    auto value = Val(text);
    if (!value || automation_verbs_has_vars(text)) return value;
    const auto number = parse_int32(text, true);
    if (!number) {
        return refuse("selector " + std::string(field) + " must be an integer, got '" +
                      std::string(text) + "'");
    }
    if (*number < 0) {
        return refuse("selector " + std::string(field) + " must be a non-negative integer, got '" +
                      std::string(text) + "'");
    }
    return value;
}

AutomationResult<ScriptValue> SelectorBoolField(std::string_view text, std::string_view field) {
    auto value = Val(text);
    if (!value || automation_verbs_has_vars(text) || text == "true" || text == "false")
        return value;
    return refuse("selector " + std::string(field) + " must be true or false, got '" +
                  std::string(text) + "'");
}

AutomationResult<ElementProperty> ParseProperty(std::string_view text) {
    const std::string lower = common::text::ascii_lower(text);
    if (lower == "text" || lower == "value") return ElementProperty::Text;
    if (lower == "name") return ElementProperty::Name;
    if (lower == "enabled") return ElementProperty::Enabled;
    if (lower == "checked") return ElementProperty::Checked;
    if (lower == "selected") return ElementProperty::Selected;
    if (lower == "exists") return ElementProperty::Exists;
    if (lower == "bounds") return ElementProperty::Bounds;
    return refuse("unknown property '" + std::string(text) +
                  "' (expected text, name, enabled, checked, selected, exists, bounds)");
}

AutomationResult<ToggleTarget> ParseToggleState(std::string_view text) {
    const std::string lower = common::text::ascii_lower(text);
    if (lower == "on") return ToggleTarget::On;
    if (lower == "off") return ToggleTarget::Off;
    if (lower == "toggle") return ToggleTarget::Toggle;
    return refuse("toggle state must be on, off, or toggle, got '" + std::string(text) + "'");
}

AutomationResult<ClickKind> ClickButton(const std::optional<std::string>& text) {
    if (!text) return ClickKind::Left;
    const std::string lower = common::text::ascii_lower(*text);
    if (lower == "left") return ClickKind::Left;
    if (lower == "right") return ClickKind::Right;
    if (lower == "double") return ClickKind::Double;
    return refuse("click button must be left, right, or double, got '" + *text + "'");
}

AutomationResult<std::string> VarName(std::string_view text) {
    if (!is_variable_name(text))
        return refuse("into '" + std::string(text) + "' is not a valid variable name");
    return std::string(text);
}

AutomationResult<std::string> FieldName(const std::optional<std::string>& text) {
    if (!text || common::text::is_blank(*text)) return refuse("output field is empty");
    return *text;
}

AutomationResult<AssertCommand> ParseAssert(const AutomationArg& arg) {
    const YamlNode* selector_node = arg.FieldNode("selector");
    auto value_text = arg.OptionalText("value");
    if (!value_text) return std::unexpected(value_text.error());
    if ((selector_node != nullptr) == value_text->has_value()) {
        return refuse("assert requires exactly one of 'selector' or 'value'");
    }
    if (auto key = unknown_key(arg, {"selector", "value", "property"}))
        return refuse("assert: unknown field '" + *key + "'");
    const auto ops = operators_of(arg);
    if (ops.size() > 1) return refuse("assert takes at most one operator");
    AssertCommand command;
    if (!ops.empty()) command.Op = ops.front();
    auto compare_to = comparand(arg, command.Op);
    if (!compare_to) return std::unexpected(compare_to.error());
    command.CompareTo = std::move(*compare_to);
    if (selector_node) {
        auto selector = ParseSelectorTemplate(arg);
        if (!selector) return std::unexpected(selector.error());
        auto property_text = arg.OptionalText("property");
        if (!property_text) return std::unexpected(property_text.error());
        auto property = ParseProperty(property_text->value_or("text"));
        if (!property) return std::unexpected(property.error());
        command.Selector = std::move(*selector);
        command.Property = *property;
    } else {
        auto value = Val(**value_text);
        if (!value) return std::unexpected(value.error());
        command.Value = std::move(*value);
    }
    return command;
}

AutomationResult<WaitElementCommand> ParseWaitElement(const AutomationArg& arg) {
    if (auto key = unknown_key(arg, {"selector", "timeout", "state", "property"})) {
        return refuse("waitElement: unknown field '" + *key + "'");
    }
    WaitElementCommand command;
    auto selector = ParseSelectorTemplate(arg);
    if (!selector) return std::unexpected(selector.error());
    command.Selector = std::move(*selector);
    auto timeout_text = arg.OptionalText("timeout");
    if (!timeout_text) return std::unexpected(timeout_text.error());
    auto timeout = OptionalTimeout(*timeout_text);
    if (!timeout) return std::unexpected(timeout.error());
    command.TimeoutMs = std::move(*timeout);
    auto state_text = arg.OptionalText("state");
    if (!state_text) return std::unexpected(state_text.error());
    WaitState state = WaitState::Present;
    if (*state_text && **state_text == "absent") {
        state = WaitState::Absent;
    } else if (*state_text && **state_text != "present") {
        return refuse("waitElement state must be present or absent, got '" + **state_text + "'");
    }
    auto property_text = arg.OptionalText("property");
    if (!property_text) return std::unexpected(property_text.error());
    const auto ops = operators_of(arg);
    if (ops.size() > 1) return refuse("waitElement takes at most one operator");
    const bool comparison = property_text->has_value() || !ops.empty();
    if (!comparison) {
        command.State = state;
        return command;
    }
    if (state == WaitState::Absent)
        return refuse("waitElement state: absent cannot combine with a property comparison");
    if (!ops.empty()) command.Op = ops.front();
    auto compare_to = comparand(arg, command.Op);
    if (!compare_to) return std::unexpected(compare_to.error());
    command.CompareTo = std::move(*compare_to);
    auto property = ParseProperty(property_text->value_or("text"));
    if (!property) return std::unexpected(property.error());
    command.Property = *property;
    command.State = WaitState::Present;
    return command;
}

}  // namespace AutomationVerbs

}  // namespace brelk::core
