#pragma once

// The typed form of one step of a UI-automation script: the command records with the
// values, selectors and operators they hold, and the ${name} reference rules of script
// texts. Records compare by value (same record, same members); their text form is for
// diagnostics only.
//
//     auto ok = ScriptTemplate::ValidateSyntax("hello ${user}");   // accepted
//     AutomationCommand step = TypeCommand{.Text = ScriptValue{"hello ${user}"}};
//     step.Verb();       // "type"
//     step.ToString();   // "TypeCommand { Line = 0, Verb = type, Text = ScriptValue { ... } }"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace brelk::core {

enum class ClickKind : std::int32_t { Left = 0, Right = 1, Double = 2 };
enum class WaitState : std::int32_t { Present = 0, Absent = 1 };
enum class WindowStateKind : std::int32_t {
    minimize = 0,
    maximize = 1,
    restore = 2,
    closeWindow = 3
};
enum class ToggleTarget : std::int32_t { On = 0, Off = 1, Toggle = 2 };
enum class ElementProperty : std::int32_t {
    Text = 0,
    Name = 1,
    Enabled = 2,
    Checked = 3,
    Selected = 4,
    Exists = 5,
    Bounds = 6
};

std::string_view ToString(ClickKind value);
std::string_view ToString(WaitState value);
std::string_view ToString(WindowStateKind value);
std::string_view ToString(ToggleTarget value);
std::string_view ToString(ElementProperty value);

// Why a step's argument was refused; only the message.
struct AutomationParseException {
    std::string Message;

    friend bool operator==(const AutomationParseException&,
                           const AutomationParseException&) = default;
};

// One script text as written; references are left for the program that runs the script.
struct ScriptValue {
    std::string Raw;

    // "${" occurs anywhere, escaped or not.
    bool HasVars() const;
    std::string ToString() const;
    friend bool operator==(const ScriptValue&, const ScriptValue&) = default;
};

// A control selector as written: the scalar form ("#id", "@name", "name") or the compound
// form (at least one of Id and Name, the others as written).
struct SelectorTemplate {
    std::optional<ScriptValue> Scalar;
    std::optional<ScriptValue> Id;
    std::optional<ScriptValue> Name;
    std::optional<ScriptValue> Index;
    std::optional<ScriptValue> Enabled;
    std::optional<ScriptValue> Checked;
    std::optional<ScriptValue> Visible;

    bool IsScalar() const { return Scalar.has_value(); }
    bool HasVars() const;
    std::string ToString() const;
    friend bool operator==(const SelectorTemplate&, const SelectorTemplate&) = default;
};

// A selector with typed fields; the desktop builds one only to check a scalar selector.
struct ElementSelector {
    std::optional<std::string> AutomationId;
    std::optional<std::string> Name;
    std::optional<std::int32_t> Index;
    std::optional<bool> Enabled;
    std::optional<bool> Checked;
    std::optional<bool> Visible;

    bool IsEmpty() const { return !AutomationId && !Name; }
    std::string ToString() const;
    friend bool operator==(const ElementSelector&, const ElementSelector&) = default;
};

namespace AutomationOperators {

// "equals", "notEquals", "contains", "isEmpty", "isNotEmpty".
std::span<const std::string_view> All();
// True for the three operators that compare with a value; names are case-sensitive.
bool TakesComparand(std::string_view op);

}  // namespace AutomationOperators

namespace ScriptTemplate {

// Every ${name} reference holds a name of a letter or '_' and then letters, digits or '_'
// (\${...} is escaped and not checked), and no "${" is left without a later '}'. The
// message of the first problem when not.
std::optional<std::string> ValidateSyntax(std::string_view text);
// Some unescaped "${" has no '}' anywhere after it.
bool HasUnclosedReference(std::string_view text);

}  // namespace ScriptTemplate

// The records: each has its script line (left 0 by the parse operations) and its members.
struct AttachCommand {
    std::int32_t Line = 0;
    ScriptValue Target;
    friend bool operator==(const AttachCommand&, const AttachCommand&) = default;
};
struct FocusMainCommand {
    std::int32_t Line = 0;
    friend bool operator==(const FocusMainCommand&, const FocusMainCommand&) = default;
};
struct FocusWindowCommand {
    std::int32_t Line = 0;
    ScriptValue TitleSubstring;
    friend bool operator==(const FocusWindowCommand&, const FocusWindowCommand&) = default;
};
struct WaitWindowCommand {
    std::int32_t Line = 0;
    ScriptValue TitleSubstring;
    std::optional<ScriptValue> TimeoutMs;
    friend bool operator==(const WaitWindowCommand&, const WaitWindowCommand&) = default;
};
struct MoveCommand {
    std::int32_t Line = 0;
    ScriptValue X;
    ScriptValue Y;
    friend bool operator==(const MoveCommand&, const MoveCommand&) = default;
};
struct MoveRelCommand {
    std::int32_t Line = 0;
    ScriptValue Dx;
    ScriptValue Dy;
    friend bool operator==(const MoveRelCommand&, const MoveRelCommand&) = default;
};
struct ClickCommand {
    std::int32_t Line = 0;
    ClickKind Kind = ClickKind::Left;
    friend bool operator==(const ClickCommand&, const ClickCommand&) = default;
};
struct DragToCommand {
    std::int32_t Line = 0;
    ScriptValue X;
    ScriptValue Y;
    friend bool operator==(const DragToCommand&, const DragToCommand&) = default;
};
struct ScrollCommand {
    std::int32_t Line = 0;
    ScriptValue Lines;
    friend bool operator==(const ScrollCommand&, const ScrollCommand&) = default;
};
struct ClickElementCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    ClickKind Kind = ClickKind::Left;
    friend bool operator==(const ClickElementCommand&, const ClickElementCommand&) = default;
};
struct HoverCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const HoverCommand&, const HoverCommand&) = default;
};
struct WaitElementCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    std::optional<ScriptValue> TimeoutMs;
    WaitState State = WaitState::Present;
    std::optional<ElementProperty> Property;
    std::optional<std::string> Op;
    std::optional<ScriptValue> CompareTo;
    friend bool operator==(const WaitElementCommand&, const WaitElementCommand&) = default;
};
struct TypeCommand {
    std::int32_t Line = 0;
    ScriptValue Text;
    friend bool operator==(const TypeCommand&, const TypeCommand&) = default;
};
struct KeysCommand {
    std::int32_t Line = 0;
    ScriptValue Chord;
    friend bool operator==(const KeysCommand&, const KeysCommand&) = default;
};
struct KeyDownCommand {
    std::int32_t Line = 0;
    ScriptValue Key;
    friend bool operator==(const KeyDownCommand&, const KeyDownCommand&) = default;
};
struct KeyUpCommand {
    std::int32_t Line = 0;
    ScriptValue Key;
    friend bool operator==(const KeyUpCommand&, const KeyUpCommand&) = default;
};
struct MoveWindowCommand {
    std::int32_t Line = 0;
    ScriptValue X;
    ScriptValue Y;
    friend bool operator==(const MoveWindowCommand&, const MoveWindowCommand&) = default;
};
struct ResizeWindowCommand {
    std::int32_t Line = 0;
    ScriptValue W;
    ScriptValue H;
    friend bool operator==(const ResizeWindowCommand&, const ResizeWindowCommand&) = default;
};
struct WindowStateCommand {
    std::int32_t Line = 0;
    WindowStateKind State = WindowStateKind::minimize;
    friend bool operator==(const WindowStateCommand&, const WindowStateCommand&) = default;
};
struct SetClipboardCommand {
    std::int32_t Line = 0;
    ScriptValue Text;
    friend bool operator==(const SetClipboardCommand&, const SetClipboardCommand&) = default;
};
struct GetClipboardCommand {
    std::int32_t Line = 0;
    std::string Into;
    friend bool operator==(const GetClipboardCommand&, const GetClipboardCommand&) = default;
};
struct ReadCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    ElementProperty Property = ElementProperty::Text;
    std::string Into;
    friend bool operator==(const ReadCommand&, const ReadCommand&) = default;
};
struct WindowTitleCommand {
    std::int32_t Line = 0;
    std::string Into;
    friend bool operator==(const WindowTitleCommand&, const WindowTitleCommand&) = default;
};
struct MousePosCommand {
    std::int32_t Line = 0;
    std::string Into;
    friend bool operator==(const MousePosCommand&, const MousePosCommand&) = default;
};
struct OutputCommand {
    std::int32_t Line = 0;
    std::string Field;
    ScriptValue Value;
    friend bool operator==(const OutputCommand&, const OutputCommand&) = default;
};
struct AssertCommand {
    std::int32_t Line = 0;
    std::optional<SelectorTemplate> Selector;
    std::optional<ElementProperty> Property;
    std::optional<ScriptValue> Value;
    std::optional<std::string> Op;
    std::optional<ScriptValue> CompareTo;
    friend bool operator==(const AssertCommand&, const AssertCommand&) = default;
};
struct FocusElementCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const FocusElementCommand&, const FocusElementCommand&) = default;
};
struct SetValueCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    ScriptValue Value;
    friend bool operator==(const SetValueCommand&, const SetValueCommand&) = default;
};
struct ClearValueCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const ClearValueCommand&, const ClearValueCommand&) = default;
};
struct InvokeCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const InvokeCommand&, const InvokeCommand&) = default;
};
struct ToggleCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    ToggleTarget State = ToggleTarget::Toggle;
    friend bool operator==(const ToggleCommand&, const ToggleCommand&) = default;
};
struct SelectCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const SelectCommand&, const SelectCommand&) = default;
};
struct ExpandCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const ExpandCommand&, const ExpandCommand&) = default;
};
struct CollapseCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const CollapseCommand&, const CollapseCommand&) = default;
};
struct ScrollIntoViewCommand {
    std::int32_t Line = 0;
    SelectorTemplate Selector;
    friend bool operator==(const ScrollIntoViewCommand&, const ScrollIntoViewCommand&) = default;
};
struct WaitCommand {
    std::int32_t Line = 0;
    ScriptValue Milliseconds;
    friend bool operator==(const WaitCommand&, const WaitCommand&) = default;
};

// One step as one of the 36 records. Two commands are equal when they hold the same record
// with equal members; the verb takes no part, it follows from the record.
class AutomationCommand {
  public:
    using Record =
        std::variant<AttachCommand, FocusMainCommand, FocusWindowCommand, WaitWindowCommand,
                     MoveCommand, MoveRelCommand, ClickCommand, DragToCommand, ScrollCommand,
                     ClickElementCommand, HoverCommand, WaitElementCommand, TypeCommand,
                     KeysCommand, KeyDownCommand, KeyUpCommand, MoveWindowCommand,
                     ResizeWindowCommand, WindowStateCommand, SetClipboardCommand,
                     GetClipboardCommand, ReadCommand, WindowTitleCommand, MousePosCommand,
                     OutputCommand, AssertCommand, FocusElementCommand, SetValueCommand,
                     ClearValueCommand, InvokeCommand, ToggleCommand, SelectCommand, ExpandCommand,
                     CollapseCommand, ScrollIntoViewCommand, WaitCommand>;

    template <class R>
    requires std::is_constructible_v<Record, R&&> AutomationCommand(R&& record)
        : record_(std::forward<R>(record)) {}  // NOLINT: a record is a command

    std::int32_t Line() const;
    // The record's verb; a window-state step's is the name of its state.
    std::string_view Verb() const;
    // "AttachCommand { Line = 0, Verb = attach, Target = ScriptValue { Raw = notepad, HasVars =
    // False } }"
    std::string ToString() const;

    const Record& Get() const { return record_; }
    template <class R>
    const R* As() const {
        return std::get_if<R>(&record_);
    }

    friend bool operator==(const AutomationCommand&, const AutomationCommand&) = default;

  private:
    Record record_;
};

}  // namespace brelk::core
