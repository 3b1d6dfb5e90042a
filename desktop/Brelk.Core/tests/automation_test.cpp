/*
 * Checks how steps of an automation script, written as YAML, become AutomationCommand values, and
 * which message a malformed step gives. The helpers form one path: load_step reads the text with
 * LoadYaml, parse finds the verb's row and lets it parse the argument, and error_of reduces the
 * outcome to a message. The tests compare those outcomes with a stored help text, with the host's
 * script parser, with a table of messages and with commands built by hand. The last ones cover
 * equality, text form and template syntax without always going through YAML.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "brelk/core/automation_verbs.hpp"
#include "brelk/uia_core/parser.hpp"

namespace brelk::core {
namespace {

// One step of a script, as a script's document gives it, parsed by its verb's row.
struct Step {
    // Owns the tree that argument points into. Copying a Step would leave the copy's argument
    // pointing into the first one's tree.
    std::optional<YamlNode> document;
    std::string verb;
    // Null for a bare word such as "click". A verb with a colon and nothing after it, such as
    // "hover:", gives a node that is null in the YAML sense, not a null pointer.
    const YamlNode* argument = nullptr;
};

// The leading dash makes the step the single item of a list. "move: { x: 1, y: 2 }" then becomes a
// mapping with one pair, whose key is the verb and whose value is the argument.
Step load_step(const std::string& text) {
    Step step;
    auto root = LoadYaml("- " + text + "\n");
    EXPECT_TRUE(root && *root) << text;
    // EXPECT_TRUE records the failure but does not stop, so this return keeps the code below from
    // reading a missing tree.
    if (!root || !*root) return step;
    // The tree moves into the step before any pointer into it is taken, so argument refers to the
    // tree the step keeps.
    step.document = std::move(**root);
    const YamlNode& item = step.document->items.at(0);
    if (item.kind == YamlNode::Kind::Scalar) {
        step.verb = item.text;
    } else {
        EXPECT_EQ(item.pairs.size(), 1u) << text;
        step.verb = item.pairs.at(0).first.text;
        step.argument = &item.pairs.at(0).second;
    }
    return step;
}

// The step stays alive until Parse has returned, which the argument pointer needs. An unknown verb
// becomes an error here, because there is no row to ask.
AutomationResult<AutomationCommand> parse(const std::string& text) {
    const Step step = load_step(text);
    const AutomationVerb* verb = AutomationVerbs::ByName(step.verb);
    if (!verb) return std::unexpected(AutomationParseException{"no verb " + step.verb});
    return verb->Parse(AutomationArg(step.verb, step.argument));
}

// An accepted step gives an empty string, so accepted and refused steps can be checked with the
// same comparison.
std::string error_of(const std::string& text) {
    const auto command = parse(text);
    return command ? std::string() : command.error().Message;
}

TEST(AutomationVerbs, ReferenceIsTheScriptHelpByteForByte) {
    // Binary mode keeps each "\r\n" as it is stored. Text mode on Windows would turn it into "\n",
    // and both the comparison and the line count would fail.
    std::ifstream in(BRELK_CORE_TEST_DIR "/automation_reference.txt", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string fixture((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // A file that could not be opened also reads as empty, so that case stops here.
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(AutomationVerbs::Reference(), fixture);
    std::size_t lines = 0;
    // The search resumes after the pair just found. In "a\r\nb\r\n" it stops at offsets 1 and 4
    // and counts 2.
    for (std::size_t at = 0; (at = fixture.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 62u);
    const std::string& reference = AutomationVerbs::Reference();
    // "wait: <ms>" has 10 characters and 36 spaces of padding, so the usage column is 46 wide,
    // followed by a gap of two spaces. The check below expects a usage ending in "[timeout] }" to
    // be followed by the gap alone.
    EXPECT_NE(
        reference.find("\r\n  wait: <ms>" + std::string(36, ' ') + "  Pause for milliseconds.\r\n"),
        std::string::npos);
    EXPECT_NE(reference.find("[timeout] }  Poll until a control"), std::string::npos);
    EXPECT_EQ(&AutomationVerbs::Reference(), &AutomationVerbs::Reference());  // built once
}

TEST(AutomationVerbs, NamesAndLookup) {
    const auto names = AutomationVerbs::Names();
    // An ASSERT, because the lines below index up to 37.
    ASSERT_EQ(names.size(), 38u);
    EXPECT_EQ(names[0], "attach");
    EXPECT_EQ(names[1], "focus");
    EXPECT_EQ(names[2], "waitWindow");
    EXPECT_EQ(names[35], "output");
    EXPECT_EQ(names[36], "assert");
    EXPECT_EQ(names[37], "wait");
    ASSERT_NE(AutomationVerbs::ByName("waitElement"), nullptr);
    EXPECT_EQ(AutomationVerbs::ByName("waitElement")->Name, "waitElement");
    // Verbs are matched with their case, unlike argument words such as "Right" in "click: Right".
    EXPECT_EQ(AutomationVerbs::ByName("WaitElement"), nullptr);
    // These four verbs share one command type, so Verb() has to depend on the stored state. The
    // loop variable is a std::string so that + can join it to the literals below.
    for (const std::string verb : {"minimize", "maximize", "restore", "closeWindow"}) {
        const auto command = parse(verb);
        ASSERT_TRUE(command) << verb;
        EXPECT_TRUE(command->As<WindowStateCommand>()) << verb;
        EXPECT_EQ(command->Verb(), verb);
        EXPECT_EQ(error_of(verb + ": now"), verb + " takes no argument");
    }
    EXPECT_EQ(AutomationVerbs::SelectorFields().size(), 6u);
}

// Every row's example is a step both the desktop and the host's script checker accept; a
// misspelt verb is refused by both.
TEST(AutomationVerbs, ExamplesParseHereAndInTheHostsChecker) {
    for (const auto& verb : AutomationVerbs::All()) {
        const auto command = parse(verb.Example);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a parsed command.
        ASSERT_TRUE(command) << verb.Example << ": " << command.error().Message;
        if (verb.Name != "focus") {
            EXPECT_EQ(command->Verb(), verb.Name) << verb.Example;
        }
        const auto host = uia::parser::parse_script("- " + verb.Example + "\n");
        EXPECT_TRUE(host.errors.empty())
            << verb.Example << ": " << uia::parser::format_errors(host.errors);
        EXPECT_EQ(host.steps.size(), 1u) << verb.Example;
    }
    EXPECT_EQ(AutomationVerbs::ByName("clik"), nullptr);
    EXPECT_FALSE(uia::parser::parse_script("- clik: left\n").errors.empty());
}

struct EdgeRow {
    // Written without the leading dash, which load_step adds.
    std::string step;
    std::string message;  // empty: accepted
};

TEST(AutomationVerbs, ArgumentChecks) {
    // Starts with the quote that closes the template in the message, so a row writes "invalid
    // template '${}" and appends this.
    const std::string reference_rule =
        "' \u2014 a reference must be ${name} (letter/underscore then letters/digits/underscore)";
    // An unquoted #save after a space is a YAML comment, so that step has a null argument and gets
    // the same message as "hover:". Four backslashes in a row here are two in the YAML text and
    // one in the value, which escapes the reference after it. Coordinates cover the 32-bit range:
    // -2147483648 passes and 2147483648 does not. They also allow a plus sign, which a timeout
    // refuses. A number given as "${t}" passes, since its value isn't known while parsing.
    const std::vector<EdgeRow> rows{
        // Selectors.
        {"clickElement: #save",
         "selector is empty \u2014 an unquoted #id is a YAML comment; quote it as \"#id\""},
        {"hover:",
         "selector is empty \u2014 an unquoted #id is a YAML comment; quote it as \"#id\""},
        {"invoke: \"#\"", "selector id is empty"},
        {"invoke: \"@\"", "selector name is empty"},
        {"invoke: \"Save\"", ""},
        {"invoke: \"# \"", ""},
        {"invoke: { selector: { index: 1 } }", "selector must set at least one of id/name"},
        {"invoke: { selector: { id: \"\" } }", "selector id is empty"},
        {"invoke: { selector: { name: \"\", id: a } }", "selector name is empty"},
        {"invoke: { selector: { id: a, index: -1 } }",
         "selector index must be a non-negative integer, got '-1'"},
        {"invoke: { selector: { id: a, index: 1.5 } }",
         "selector index must be an integer, got '1.5'"},
        {"invoke: { selector: { id: a, index: \"${i}\" } }", ""},
        {"invoke: { selector: { id: a, enabled: True } }",
         "selector enabled must be true or false, got 'True'"},
        {"invoke: { selector: { Id: a } }",
         "unknown selector field 'Id' (id, name, index, enabled, checked, visible)"},
        {"invoke: { selector: { id: [a] } }", "selector field 'id' must be a scalar value"},
        {"invoke: { selector: [a] }",
         "selector must be a string or a mapping of id/name/index/enabled/checked/visible"},
        {"invoke: { button: left }", "invoke: unknown field 'button'"},
        {"clickElement: { button: left }", "clickElement requires field 'selector'"},
        // References.
        {"type: \"${}\"", "invalid template '${}" + reference_rule},
        {"type: \"${1a}\"", "invalid template '${1a}" + reference_rule},
        {"type: \"${a-b}\"", "invalid template '${a-b}" + reference_rule},
        {"type: \"${{a}\"", "invalid template '${{a}" + reference_rule},
        {"type: \"${_a9}\"", ""},
        {"type: \"\\\\${not a name}\"", ""},
        {"type: \"${a\"", "unclosed '${' in template"},
        {"type: \"\\\\${a\"", ""},
        {"type: \"${a} ${b\"", "unclosed '${' in template"},
        {"type: \"${a ${b}\"", "invalid template '${a ${b}" + reference_rule},
        {"invoke: \"#${id}\"", ""},
        // Numbers and time-outs.
        {"move: { x: +10, y: -5 }", ""},
        {"move: { x: \" 10\", y: 5 }", "x must be an integer, got ' 10'"},
        {"move: { x: 1, y: 2147483648 }", "y must be an integer, got '2147483648'"},
        {"move: { x: \"${px}\", y: -2147483648 }", ""},
        {"move: { x: 1 }", "move requires field 'y'"},
        {"move: { x: 1, y: 2, z: 3 }", "move: unknown field 'z'"},
        {"waitWindow: { title: a, timeout: 5000 }", ""},
        {"waitWindow: { title: a, timeout: +5 }",
         "timeout must be a non-negative integer, got '+5'"},
        {"waitWindow: { title: a, timeout: \" 5\" }",
         "timeout must be a non-negative integer, got ' 5'"},
        {"waitWindow: { title: a, timeout: 2147483648 }",
         "timeout must be a non-negative integer, got '2147483648'"},
        {"waitWindow: { title: a, timeout: \"${t}\" }", ""},
        {"waitWindow: { title: \"  \" }", "waitWindow title must be non-empty"},
        {"waitWindow: { title: \"${t}\" }", ""},
        {"waitWindow: Notepad", "waitWindow takes a mapping of fields"},
        // assert and waitElement.
        {"assert: { selector: \"#a\", value: x }",
         "assert requires exactly one of 'selector' or 'value'"},
        {"assert: { property: text }", "assert requires exactly one of 'selector' or 'value'"},
        {"assert: { value: x, equals: a, contains: b }", "assert takes at most one operator"},
        {"assert: { value: x, colour: red }", "assert: unknown field 'colour'"},
        {"assert: { value: x, equals: \"${}\" }", "invalid template '${}" + reference_rule},
        {"assert: { selector: \"#a\", property: size }",
         "unknown property 'size' (expected text, name, enabled, checked, selected, exists, "
         "bounds)"},
        {"waitElement: { selector: \"#a\", state: absent, property: text }",
         "waitElement state: absent cannot combine with a property comparison"},
        {"waitElement: { selector: \"#a\", state: absent, isEmpty: x }",
         "waitElement state: absent cannot combine with a property comparison"},
        {"waitElement: { selector: \"#a\", state: Absent }",
         "waitElement state must be present or absent, got 'Absent'"},
        {"waitElement: { selector: \"#a\", equals: a, isEmpty: x }",
         "waitElement takes at most one operator"},
        {"waitElement: { selector: \"#a\", timeout: -1 }",
         "timeout must be a non-negative integer, got '-1'"},
        {"waitElement: { selector: \"#a\", colour: red }", "waitElement: unknown field 'colour'"},
        // Words and names.
        {"click: middle", "click button must be left, right, or double, got 'middle'"},
        {"clickElement: { selector: \"#a\", button: DOUBLE }", ""},
        {"toggle: { selector: \"#a\", state: maybe }",
         "toggle state must be on, off, or toggle, got 'maybe'"},
        {"toggle: { selector: \"#a\" }", "toggle requires field 'state'"},
        {"getClipboard: { into: 1c }", "into '1c' is not a valid variable name"},
        {"read: { selector: \"#a\", into: \"\" }", "into '' is not a valid variable name"},
        {"read: { selector: \"#a\", property: VALUE, into: v }", ""},
        {"output: { field: \"  \", value: x }", "output field is empty"},
        {"output: { field: f }", "output requires field 'value'"},
        {"type: { text: a }", "type takes a single value, not a mapping or a list"},
        {"setValue: { selector: \"#a\", value: [1] }",
         "setValue field 'value' must be a single value"},
    };
    // The whole message is compared, and EXPECT_EQ lets the remaining rows run after a mismatch;
    // the step is printed to identify the row.
    for (const auto& row : rows) EXPECT_EQ(error_of(row.step), row.message) << row.step;
}

TEST(AutomationVerbs, AcceptedForms) {
    // The expected selector for a short form such as "#a": the text is kept whole in Scalar, mark
    // included, and is not split into an id at this stage.
    const auto hash = [](const char* id) { return SelectorTemplate{.Scalar = ScriptValue{id}}; };
    EXPECT_EQ(*parse("click"), AutomationCommand(ClickCommand{.Kind = ClickKind::Left}));
    // For click a null argument still counts as an argument and is read as empty text, while the
    // bare word above means the left button. For minimize, below, a null argument counts as none.
    EXPECT_EQ(error_of("click: ~"), "click button must be left, right, or double, got ''");
    EXPECT_EQ(*parse("minimize: ~"),
              AutomationCommand(WindowStateCommand{.State = WindowStateKind::minimize}));
    EXPECT_EQ(error_of("invoke"),
              "selector is empty \u2014 an unquoted #id is a YAML comment; quote it as \"#id\"");
    EXPECT_EQ(*parse("click: Right"), AutomationCommand(ClickCommand{.Kind = ClickKind::Right}));
    EXPECT_EQ(*parse("clickElement: { selector: \"#a\" }"),
              AutomationCommand(ClickElementCommand{.Selector = hash("#a")}));
    // The short form implies State Toggle. The mapping form has no such default: ArgumentChecks
    // expects it to fail without 'state'.
    EXPECT_EQ(
        *parse("toggle: \"#a\""),
        AutomationCommand(ToggleCommand{.Selector = hash("#a"), .State = ToggleTarget::Toggle}));
    EXPECT_EQ(*parse("read: { selector: \"#a\", into: v }"),
              AutomationCommand(ReadCommand{
                  .Selector = hash("#a"), .Property = ElementProperty::Text, .Into = "v"}));
    EXPECT_EQ(*parse("focus"), AutomationCommand(FocusMainCommand{}));
    // A title of blanks only counts as no title, so it selects the main window command and not a
    // search for spaces.
    EXPECT_EQ(*parse("focus: \"   \""), AutomationCommand(FocusMainCommand{}));
    EXPECT_EQ(*parse("focus: Notepad"),
              AutomationCommand(FocusWindowCommand{.TitleSubstring = ScriptValue{"Notepad"}}));
    // Parsing keeps the amount as written and does not require a number here.
    EXPECT_EQ(*parse("scroll: lots"),
              AutomationCommand(ScrollCommand{.Lines = ScriptValue{"lots"}}));
    // isEmpty compares with nothing, so what follows it is not examined: even a list is accepted,
    // and CompareTo stays unset.
    EXPECT_EQ(*parse("assert: { value: x, isEmpty: [ignored] }"),
              AutomationCommand(AssertCommand{.Value = ScriptValue{"x"}, .Op = "isEmpty"}));
    // With a plain value the property is accepted but dropped; the expected command has none. With
    // a selector, as in the next check, a missing property becomes Text.
    EXPECT_EQ(*parse("assert: { value: x, property: text, contains: \"${y}\" }"),
              AutomationCommand(AssertCommand{
                  .Value = ScriptValue{"x"}, .Op = "contains", .CompareTo = ScriptValue{"${y}"}}));
    EXPECT_EQ(
        *parse("assert: { selector: { id: a, visible: \"true\" }, notEquals: b }"),
        AutomationCommand(AssertCommand{
            .Selector = SelectorTemplate{.Id = ScriptValue{"a"}, .Visible = ScriptValue{"true"}},
            .Property = ElementProperty::Text,
            .Op = "notEquals",
            .CompareTo = ScriptValue{"b"}}));
    EXPECT_EQ(*parse("waitElement: { selector: \"#a\", property: name }"),
              AutomationCommand(
                  WaitElementCommand{.Selector = hash("#a"), .Property = ElementProperty::Name}));
    // An absent state may carry a timeout, though not a comparison. The timeout stays text, "10",
    // in the command.
    EXPECT_EQ(
        *parse("waitElement: { selector: \"#a\", state: absent, timeout: 10 }"),
        AutomationCommand(WaitElementCommand{
            .Selector = hash("#a"), .TimeoutMs = ScriptValue{"10"}, .State = WaitState::Absent}));
}

TEST(AutomationCommands, ValueEqualityAndTextForm) {
    // The order of fields in the text doesn't matter, but the verb does, and so does the spelling
    // of a number: 2 and "02" differ because the raw text is compared.
    EXPECT_EQ(*parse("move: { x: 1, y: 2 }"), *parse("move: {y: 2, x: 1}"));
    EXPECT_NE(*parse("move: { x: 1, y: 2 }"), *parse("dragTo: { x: 1, y: 2 }"));
    EXPECT_NE(*parse("move: { x: 1, y: 2 }"), *parse("move: { x: 1, y: \"02\" }"));
    // Both types answer "focus" from Verb(), so equality can't rest on the verb alone.
    EXPECT_NE(AutomationCommand(FocusMainCommand{}), AutomationCommand(FocusWindowCommand{}));
    EXPECT_EQ(AutomationCommand(FocusMainCommand{}).Verb(), "focus");
    EXPECT_EQ(AutomationCommand(FocusWindowCommand{}).Verb(), "focus");
    EXPECT_EQ(AutomationCommand(WindowStateCommand{.State = WindowStateKind::restore}).Verb(),
              "restore");
    // The line takes part in equality. The comparisons with hand-built commands in AcceptedForms
    // therefore need parse to leave Line at its default.
    EXPECT_NE(AutomationCommand(WaitCommand{.Line = 3}), AutomationCommand(WaitCommand{}));
    EXPECT_EQ(AutomationCommand(AttachCommand{.Target = ScriptValue{"notepad"}}).ToString(),
              "AttachCommand { Line = 0, Verb = attach, Target = ScriptValue { Raw = notepad, "
              "HasVars = False } }");
    EXPECT_EQ(AutomationCommand(ClickCommand{.Kind = ClickKind::Double}).ToString(),
              "ClickCommand { Line = 0, Verb = click, Kind = Double }");
    EXPECT_EQ(AutomationCommand(FocusMainCommand{}).ToString(),
              "FocusMainCommand { Line = 0, Verb = focus }");
    // An unset optional prints as nothing, which leaves two spaces before the closing brace.
    // HasVars is worked out from the raw text and printed as True or False.
    EXPECT_EQ(
        AutomationCommand(WaitWindowCommand{.TitleSubstring = ScriptValue{"${t}"}}).ToString(),
        "WaitWindowCommand { Line = 0, Verb = waitWindow, TitleSubstring = ScriptValue { Raw = "
        "${t}, HasVars = True "
        "}, TimeoutMs =  }");
    // An index alone does not identify a control, in line with the parser's demand for an id or a
    // name.
    EXPECT_EQ(ElementSelector{.Index = 2}.IsEmpty(), true);
    // The reference sits only in Index, so this shows that HasVars looks beyond Id.
    EXPECT_TRUE((SelectorTemplate{.Id = ScriptValue{"a"}, .Index = ScriptValue{"${i}"}}.HasVars()));
    EXPECT_FALSE((SelectorTemplate{.Id = ScriptValue{"a"}}.IsScalar()));
    const auto selector = AutomationVerbs::ParseSelector(std::string("#save"));
    ASSERT_TRUE(selector);
    // A leading "#" selects by id and is removed, while text without a mark, as on the next line,
    // becomes the name.
    EXPECT_EQ(*selector, ElementSelector{.AutomationId = "save"});
    EXPECT_EQ(AutomationVerbs::ParseSelector(std::string("Save"))->Name, "Save");
}

TEST(ScriptTemplate, ReferenceSyntax) {
    // No value means the syntax is valid; otherwise the result is the message itself.
    EXPECT_EQ(ScriptTemplate::ValidateSyntax("hello ${user}"), std::nullopt);
    EXPECT_TRUE(ScriptValue{"hello ${user}"}.HasVars());
    EXPECT_FALSE(ScriptValue{"hello"}.HasVars());
    // An escaped reference also counts, so a true result does not prove that a variable is used.
    EXPECT_TRUE(ScriptValue{"\\${x}"}.HasVars());
    EXPECT_EQ(ScriptTemplate::ValidateSyntax("a ${b"), "unclosed '${' in template");
    EXPECT_EQ(ScriptTemplate::ValidateSyntax("a \\${b"), std::nullopt);
    EXPECT_TRUE(ScriptTemplate::HasUnclosedReference("${a} ${b"));
    // The first "${" takes the next "}" as its end, so this text counts as closed. ArgumentChecks
    // shows it refused for its name, "a ${b", instead.
    EXPECT_FALSE(ScriptTemplate::HasUnclosedReference("${a ${b}"));
    const auto all = AutomationOperators::All();
    EXPECT_EQ(std::vector<std::string_view>(all.begin(), all.end()),
              (std::vector<std::string_view>{"equals", "notEquals", "contains", "isEmpty",
                                             "isNotEmpty"}));
    EXPECT_TRUE(AutomationOperators::TakesComparand("contains"));
    EXPECT_FALSE(AutomationOperators::TakesComparand("isEmpty"));
    EXPECT_FALSE(AutomationOperators::TakesComparand("isNotEmpty"));
    // The name is matched with its case. False therefore covers an unknown operator as well as one
    // that takes no comparand.
    EXPECT_FALSE(AutomationOperators::TakesComparand("Equals"));
}

}  // namespace
}  // namespace brelk::core
