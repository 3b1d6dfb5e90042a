#include "brelk/core/automation_command.hpp"

#include <array>

namespace brelk::core {

namespace {

constexpr std::string_view kReferenceOpen = "${";

// The text form of a record: "Type { A = 1, B = x }", "Type { }" without members.
class TextForm {
  public:
    explicit TextForm(std::string_view type) : out_(type) { out_ += " {"; }

    TextForm& operator()(std::string_view name, std::string_view value) {
        out_ += first_ ? " " : ", ";
        first_ = false;
        out_.append(name).append(" = ").append(value);
        return *this;
    }
    TextForm& operator()(std::string_view name, const std::string& value) {
        return (*this)(name, std::string_view(value));
    }
    TextForm& operator()(std::string_view name, const char* value) {
        return (*this)(name, std::string_view(value));
    }
    TextForm& operator()(std::string_view name, bool value) {
        return (*this)(name, value ? "True" : "False");
    }
    TextForm& operator()(std::string_view name, std::int32_t value) {
        return (*this)(name, std::to_string(value));
    }
    template <class T>
    requires requires(const T& t) { t.ToString(); }
    TextForm& operator()(std::string_view name, const T& value) {
        return (*this)(name, value.ToString());
    }
    template <class E>
    requires std::is_enum_v<E> TextForm& operator()(std::string_view name, E value) {
        return (*this)(name, core::ToString(value));
    }
    template <class T>
    TextForm& operator()(std::string_view name, const std::optional<T>& value) {
        if (value) return (*this)(name, *value);
        return (*this)(name, "");
    }

    std::string Done() {
        out_ += first_ ? "}" : " }";
        return std::move(out_);
    }

  private:
    std::string out_;
    bool first_ = true;
};

// Record names and verbs, in the order of AutomationCommand::Record.
constexpr std::array<std::string_view, 36> kRecordNames{
    "AttachCommand",       "FocusMainCommand",    "FocusWindowCommand",    "WaitWindowCommand",
    "MoveCommand",         "MoveRelCommand",      "ClickCommand",          "DragToCommand",
    "ScrollCommand",       "ClickElementCommand", "HoverCommand",          "WaitElementCommand",
    "TypeCommand",         "KeysCommand",         "KeyDownCommand",        "KeyUpCommand",
    "MoveWindowCommand",   "ResizeWindowCommand", "WindowStateCommand",    "SetClipboardCommand",
    "GetClipboardCommand", "ReadCommand",         "WindowTitleCommand",    "MousePosCommand",
    "OutputCommand",       "AssertCommand",       "FocusElementCommand",   "SetValueCommand",
    "ClearValueCommand",   "InvokeCommand",       "ToggleCommand",         "SelectCommand",
    "ExpandCommand",       "CollapseCommand",     "ScrollIntoViewCommand", "WaitCommand"};
constexpr std::array<std::string_view, 36> kVerbs{
    "attach", "focus",        "focus",        "waitWindow",   "move",           "moveRel",
    "click",  "dragTo",       "scroll",       "clickElement", "hover",          "waitElement",
    "type",   "keys",         "keyDown",      "keyUp",        "moveWindow",     "resizeWindow",
    "",       "setClipboard", "getClipboard", "read",         "windowTitle",    "mousePos",
    "output", "assert",       "focusElement", "setValue",     "clearValue",     "invoke",
    "toggle", "select",       "expand",       "collapse",     "scrollIntoView", "wait"};
static_assert(std::variant_size_v<AutomationCommand::Record> == kRecordNames.size());

// The members of each record after Line and Verb.
void members(TextForm& f, const AttachCommand& c) { f("Target", c.Target); }
void members(TextForm&, const FocusMainCommand&) {}
void members(TextForm& f, const FocusWindowCommand& c) { f("TitleSubstring", c.TitleSubstring); }
void members(TextForm& f, const WaitWindowCommand& c) {
    f("TitleSubstring", c.TitleSubstring)("TimeoutMs", c.TimeoutMs);
}
void members(TextForm& f, const MoveCommand& c) { f("X", c.X)("Y", c.Y); }
void members(TextForm& f, const MoveRelCommand& c) { f("Dx", c.Dx)("Dy", c.Dy); }
void members(TextForm& f, const ClickCommand& c) { f("Kind", c.Kind); }
void members(TextForm& f, const DragToCommand& c) { f("X", c.X)("Y", c.Y); }
void members(TextForm& f, const ScrollCommand& c) { f("Lines", c.Lines); }
void members(TextForm& f, const ClickElementCommand& c) {
    f("Selector", c.Selector)("Kind", c.Kind);
}
void members(TextForm& f, const HoverCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const WaitElementCommand& c) {
    f("Selector", c.Selector)("TimeoutMs", c.TimeoutMs)("State", c.State)("Property", c.Property)(
        "Op", c.Op)("CompareTo", c.CompareTo);
}
void members(TextForm& f, const TypeCommand& c) { f("Text", c.Text); }
void members(TextForm& f, const KeysCommand& c) { f("Chord", c.Chord); }
void members(TextForm& f, const KeyDownCommand& c) { f("Key", c.Key); }
void members(TextForm& f, const KeyUpCommand& c) { f("Key", c.Key); }
void members(TextForm& f, const MoveWindowCommand& c) { f("X", c.X)("Y", c.Y); }
void members(TextForm& f, const ResizeWindowCommand& c) { f("W", c.W)("H", c.H); }
void members(TextForm& f, const WindowStateCommand& c) { f("State", c.State); }
void members(TextForm& f, const SetClipboardCommand& c) { f("Text", c.Text); }
void members(TextForm& f, const GetClipboardCommand& c) { f("Into", c.Into); }
void members(TextForm& f, const ReadCommand& c) {
    f("Selector", c.Selector)("Property", c.Property)("Into", c.Into);
}
void members(TextForm& f, const WindowTitleCommand& c) { f("Into", c.Into); }
void members(TextForm& f, const MousePosCommand& c) { f("Into", c.Into); }
void members(TextForm& f, const OutputCommand& c) { f("Field", c.Field)("Value", c.Value); }
void members(TextForm& f, const AssertCommand& c) {
    f("Selector", c.Selector)("Property", c.Property)("Value", c.Value)("Op", c.Op)("CompareTo",
                                                                                    c.CompareTo);
}
void members(TextForm& f, const FocusElementCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const SetValueCommand& c) { f("Selector", c.Selector)("Value", c.Value); }
void members(TextForm& f, const ClearValueCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const InvokeCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const ToggleCommand& c) { f("Selector", c.Selector)("State", c.State); }
void members(TextForm& f, const SelectCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const ExpandCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const CollapseCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const ScrollIntoViewCommand& c) { f("Selector", c.Selector); }
void members(TextForm& f, const WaitCommand& c) { f("Milliseconds", c.Milliseconds); }

bool has_vars(std::string_view text) { return text.find(kReferenceOpen) != std::string_view::npos; }

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// A letter or '_', then letters, digits or '_'.
bool is_reference_name(std::string_view name) {
    if (name.empty() || !is_name_start(name.front())) return false;
    for (const char c : name.substr(1)) {
        if (!is_name_start(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

}  // namespace

std::string_view ToString(ClickKind value) {
    static constexpr std::array<std::string_view, 3> names{"Left", "Right", "Double"};
    return names.at(static_cast<std::size_t>(value));
}
std::string_view ToString(WaitState value) {
    return value == WaitState::Present ? "Present" : "Absent";
}
std::string_view ToString(WindowStateKind value) {
    static constexpr std::array<std::string_view, 4> names{"minimize", "maximize", "restore",
                                                           "closeWindow"};
    return names.at(static_cast<std::size_t>(value));
}
std::string_view ToString(ToggleTarget value) {
    static constexpr std::array<std::string_view, 3> names{"On", "Off", "Toggle"};
    return names.at(static_cast<std::size_t>(value));
}
std::string_view ToString(ElementProperty value) {
    static constexpr std::array<std::string_view, 7> names{
        "Text", "Name", "Enabled", "Checked", "Selected", "Exists", "Bounds"};
    return names.at(static_cast<std::size_t>(value));
}

bool ScriptValue::HasVars() const { return has_vars(Raw); }

std::string ScriptValue::ToString() const {
    return TextForm("ScriptValue")("Raw", Raw)("HasVars", HasVars()).Done();
}

bool SelectorTemplate::HasVars() const {
    for (const auto* member : {&Scalar, &Id, &Name, &Index, &Enabled, &Checked, &Visible}) {
        if (*member && (*member)->HasVars()) return true;
    }
    return false;
}

std::string SelectorTemplate::ToString() const {
    return TextForm("SelectorTemplate")("Scalar", Scalar)("Id", Id)("Name", Name)("Index", Index)(
               "Enabled", Enabled)("Checked", Checked)("Visible", Visible)("IsScalar", IsScalar())(
               "HasVars", HasVars())
        .Done();
}

std::string ElementSelector::ToString() const {
    return TextForm("ElementSelector")("AutomationId", AutomationId)("Name", Name)("Index", Index)(
               "Enabled", Enabled)("Checked", Checked)("Visible", Visible)("IsEmpty", IsEmpty())
        .Done();
}

namespace AutomationOperators {

std::span<const std::string_view> All() {
    static constexpr std::array<std::string_view, 5> all{"equals", "notEquals", "contains",
                                                         "isEmpty", "isNotEmpty"};
    return all;
}

bool TakesComparand(std::string_view op) {
    return op == "equals" || op == "notEquals" || op == "contains";
}

}  // namespace AutomationOperators

namespace ScriptTemplate {

std::optional<std::string> ValidateSyntax(std::string_view text) {
    // Left to right without overlaps: \${...} (escaped) or ${name}, each up to the next '}'.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const bool escaped = text.substr(pos).starts_with("\\${");
        const bool reference = text.substr(pos).starts_with(kReferenceOpen);
        if (!escaped && !reference) {
            ++pos;
            continue;
        }
        const std::size_t open = pos + (escaped ? 3 : 2);
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) {
            ++pos;  // no match here; a later "${" may still form one
            continue;
        }
        if (!escaped && !is_reference_name(text.substr(open, close - open))) {
            return "invalid template '" + std::string(text.substr(pos, close + 1 - pos)) +
                   "' \u2014 a reference must be ${name} (letter/underscore then "
                   "letters/digits/underscore)";
        }
        pos = close + 1;
    }
    if (HasUnclosedReference(text)) return std::string("unclosed '${' in template");
    return std::nullopt;
}

bool HasUnclosedReference(std::string_view text) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(kReferenceOpen, from);
        if (at == std::string_view::npos) return false;
        from = at + 2;
        if (at > 0 && text[at - 1] == '\\') continue;
        if (text.find('}', at + 2) == std::string_view::npos) return true;
    }
}

}  // namespace ScriptTemplate

std::int32_t AutomationCommand::Line() const {
    return std::visit([](const auto& record) { return record.Line; }, record_);
}

std::string_view AutomationCommand::Verb() const {
    if (const auto* window = As<WindowStateCommand>()) return core::ToString(window->State);
    return kVerbs[record_.index()];
}

std::string AutomationCommand::ToString() const {
    TextForm form(kRecordNames[record_.index()]);
    form("Line", Line())("Verb", Verb());
    std::visit([&](const auto& record) { members(form, record); }, record_);
    return form.Done();
}

}  // namespace brelk::core
