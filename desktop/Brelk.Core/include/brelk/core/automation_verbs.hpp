#pragma once

// The vocabulary of UI-automation scripts: the 38 verbs with their syntax, summary, example
// and parse operation, the script reference built from them (the help of a ui.automate
// node's script), and the checks the parse operations share.
//
//     const AutomationVerb* click = AutomationVerbs::ByName("clickElement");
//     auto command = click->Parse(AutomationArg("clickElement", &argument));
//     if (!command) show(command.error().Message);   // "selector id is empty"
//     AutomationVerbs::Reference();                  // 62 lines, CR LF each

#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/core/automation_command.hpp"
#include "brelk/core/yaml_node.hpp"

namespace brelk::core {

template <class T>
using AutomationResult = std::expected<T, AutomationParseException>;

// One step's argument as the YAML document gives it: none for a bare step (the verb alone),
// a scalar text (a null value reads as the empty text), or a mapping of named fields.
class AutomationArg {
  public:
    AutomationArg(std::string verb, const YamlNode* argument);

    bool IsBare() const { return argument_ == nullptr; }
    bool IsScalar() const { return argument_ && argument_->kind == YamlNode::Kind::Scalar; }
    bool IsMapping() const { return argument_ && argument_->kind == YamlNode::Kind::Mapping; }
    // A scalar argument's text; a bare step reads as the empty text. Refuses a mapping or a
    // sequence.
    AutomationResult<std::string> ScalarText() const;
    // A mapping argument's keys in written order (scalar keys only).
    std::vector<std::string> Keys() const;
    // The value of a key of a mapping argument; none when absent.
    const YamlNode* FieldNode(std::string_view key) const;
    AutomationResult<std::string> RequiredText(std::string_view key) const;
    AutomationResult<std::optional<std::string>> OptionalText(std::string_view key) const;
    // Refuses an argument that is not a mapping, and the first key outside `keys`.
    AutomationResult<void> AllowOnly(std::initializer_list<std::string_view> keys) const;
    // Refuses an argument other than a null value.
    AutomationResult<void> ExpectNoArgument() const;
    const std::string& VerbLabel() const { return verb_; }

  private:
    AutomationParseException refuse(std::string message) const;

    std::string verb_;
    const YamlNode* argument_;
};

using AutomationParse = AutomationResult<AutomationCommand> (*)(const AutomationArg&);

struct AutomationVerb {
    std::string Name;
    std::string Syntax;
    std::string Summary;
    std::string Example;
    AutomationParse Parse = nullptr;

    std::string ToString() const;
    friend bool operator==(const AutomationVerb&, const AutomationVerb&) = default;
};

namespace AutomationVerbs {

// The 38 rows in table order.
std::span<const AutomationVerb> All();
// The row of a verb as scripts write it (case-sensitive); none for another text.
const AutomationVerb* ByName(std::string_view name);
std::span<const std::string> Names();
// The script reference: 62 lines, each ended by CR LF.
const std::string& Reference();
// "id", "name", "index", "enabled", "checked", "visible".
std::span<const std::string_view> SelectorFields();
std::string BuildReference(std::span<const AutomationVerb> verbs);

// The checks the parse operations are built from.
AutomationResult<ScriptValue> Val(std::string_view text);
AutomationResult<ScriptValue> Int(const AutomationArg& arg, std::string_view key);
AutomationResult<std::optional<ScriptValue>> OptionalTimeout(
    const std::optional<std::string>& text);
AutomationResult<ElementSelector> ParseSelector(const std::optional<std::string>& text);
AutomationResult<std::string> Require(const std::optional<std::string>& text,
                                      std::string_view what);
AutomationResult<SelectorTemplate> SelectorScalar(std::string_view text);
AutomationResult<SelectorTemplate> ParseSelectorTemplate(const AutomationArg& arg);
AutomationResult<SelectorTemplate> ParseSelectorNode(const YamlNode* node);
AutomationResult<ScriptValue> SelectorTextField(std::string_view text, std::string_view field);
AutomationResult<ScriptValue> SelectorIntField(std::string_view text, std::string_view field);
AutomationResult<ScriptValue> SelectorBoolField(std::string_view text, std::string_view field);
AutomationResult<ElementProperty> ParseProperty(std::string_view text);
AutomationResult<ToggleTarget> ParseToggleState(std::string_view text);
AutomationResult<ClickKind> ClickButton(const std::optional<std::string>& text);
AutomationResult<std::string> VarName(std::string_view text);
AutomationResult<std::string> FieldName(const std::optional<std::string>& text);
AutomationResult<AssertCommand> ParseAssert(const AutomationArg& arg);
AutomationResult<WaitElementCommand> ParseWaitElement(const AutomationArg& arg);

}  // namespace AutomationVerbs

}  // namespace brelk::core
