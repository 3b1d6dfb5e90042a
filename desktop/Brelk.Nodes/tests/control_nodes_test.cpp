/*
 * Checks the catalogue side of the logic and timing nodes: their descriptors, the condition
 * operators three of them share, and the ports that joins and splits derive from parameter values.
 * Fixed ports are read from the node, while ResolveInputs and ResolveOutputs are handed a
 * parameter map directly and must cope with missing, null and out-of-range values. Visibility goes
 * through the fixture's shown, which applies the node's defaults first.
 */
#include "brelk/nodes/control_nodes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::ParameterEditor;

// A "^" marks a port that accepts a back edge, which here are the loop's feedback and break
// inputs. Labels include hidden parameters and write "-" for one without a label, which is why
// flow.split has two entries although its rule parameter is hidden from the inspector.
TEST(ControlNodes, DescribeEachKind) {
    const std::vector<SheetRow> rows{
        {std::make_shared<AssertNode>(),
         {"logic.assert", "Assert",
          "Fails the run when a condition on the input holds (or does not).", "Logic", "if"},
         {"in:Json"},
         {"out:Json"},
         {"Condition", "Compare to", "Sense", "Failure message"}},
        {std::make_shared<IfNode>(),
         {"control.if", "If", "Routes the input to one of two outputs by a condition.", "Logic",
          "if"},
         {"in:Json"},
         {"true:Json", "false:Json"},
         {"Condition", "Compare to"}},
        {std::make_shared<GateNode>(),
         {"control.gate", "Gate",
          "Routes a payload to one of two outputs by a condition on a separate predicate input.",
          "Logic", "gate"},
         {"in:Json", "predicate:Json"},
         {"true:Json", "false:Json"},
         {"Condition", "Compare to"}},
        {std::make_shared<LooperNode>(),
         {"control.loop", "Loop", "Repeats the body N times (bounded loop).", "Logic", "loop"},
         {"in:Json", "feedback:Json^", "break?:Json^"},
         {"loop:Json", "done:Json"},
         {"Iterations"}},
        {std::make_shared<DelayNode>(),
         {"delay", "Delay", "Holds a message for a duration, then passes it on.", "Triggers",
          "delay"},
         {"in:Json"},
         {"out:Json"},
         {"Duration"}},
        {std::make_shared<MergeNode>(),
         {"merge.join", "Merge",
          "Joins branches: blocking ordered list, non-blocking forward, or gather scattered parts.",
          "Logic", "merge"},
         {"in1:Json", "in2:Json"},
         {"out:Json"},
         {"Inputs", "Policy", "Gather by"}},
        {std::make_shared<CoalesceNode>(),
         {"logic.coalesce", "Coalesce",
          "Forwards the first arriving input (lowest-index non-empty) \u2014 primary-or-fallback "
          "for mutually-exclusive "
          "branches.",
          "Logic", "merge"},
         {"in1?:Json", "in2?:Json"},
         {"out:Json"},
         {"Inputs"}},
        {std::make_shared<SplitNode>(),
         {"flow.split", "Split", "Extracts configured JSONPath values to individual typed outputs.",
          "Logic", "split"},
         {"in:Json"},
         {"value:Json!"},
         {"-", "Outputs"}},
    };
    expect_sheets(rows);
}

TEST(ControlNodes, ConditionsShareOneOperatorList) {
    EXPECT_EQ(
        *ConditionOperators::All(),
        (std::vector<std::string>{"isEmpty", "isNotEmpty", "equals", "notEquals", "contains"}));
    struct Row {
        std::string op;
        bool compares;
    };
    // "Equals" is not one of the operators as spelled, but visibility rules ignore case, so
    // compareTo still appears for it.
    const std::vector<Row> rows{{"isEmpty", false},  {"isNotEmpty", false}, {"equals", true},
                                {"notEquals", true}, {"contains", true},    {"Equals", true}};
    const std::vector<std::shared_ptr<core::INode>> nodes{
        std::make_shared<AssertNode>(), std::make_shared<IfNode>(), std::make_shared<GateNode>()};
    for (const auto& node : nodes) {
        SCOPED_TRACE(node->Descriptor().TypeId);
        const auto& op = param(*node, "operator");
        // Equal handles, not just equal names: the three nodes refer to the same operator list, so
        // a new operator reaches them together.
        EXPECT_EQ(op.Choices, ConditionOperators::All());
        EXPECT_EQ(op.Default, "isNotEmpty");
        EXPECT_EQ(op.Editor, ParameterEditor::Choice);
        EXPECT_EQ(param(*node, "compareTo").Default, "");
        for (const auto& row : rows) {
            SCOPED_TRACE(row.op);
            const auto names = shown(*node, {{"operator", row.op}});
            // Counts one name instead of comparing the whole list, because the assert node has
            // further fields that the other two lack.
            EXPECT_EQ(std::count(names.begin(), names.end(), "compareTo"), row.compares ? 1 : 0);
        }
        // With no values given, the default "isNotEmpty" applies, and that operator compares with
        // nothing.
        const auto fresh = shown(*node);
        EXPECT_EQ(std::count(fresh.begin(), fresh.end(), "compareTo"), 0);
    }
    const AssertNode assert_node;
    EXPECT_EQ(*param(assert_node, "sense").Choices,
              (std::vector<std::string>{"failWhen", "requireThat"}));
    EXPECT_EQ(param(assert_node, "sense").Default, "failWhen");
    EXPECT_EQ(param(assert_node, "message").Description,
              "Used as the run-failure reason. {value} is replaced with the input.");
    // The temporary node lives until the end of the whole comparison, so the reference from param
    // is still good when it is read.
    EXPECT_EQ(param(DelayNode(), "duration").Editor, ParameterEditor::Text);
    EXPECT_EQ(param(DelayNode(), "duration").Default, "1s");
    EXPECT_EQ(param(LooperNode(), "n").Default, "10");
}

TEST(ControlNodes, JoinsFollowTheirCountAndGathering) {
    // merge holds the full port texts, but coalesce is only a count: gathering does not affect
    // that node, whose ports are always in1 to inN and optional.
    struct Row {
        std::string name;
        ParameterMap parameters;
        std::vector<std::string> merge;
        int coalesce;
    };
    // The count is held between 2 and 64: "1" gives 2, "65" gives 64, and text that is no number
    // or a missing value gives 2. Gathering by "parts" leaves the single port in1 whatever the
    // count. The match is exact, so "Parts" and null both behave as "ports" and yield the numbered
    // inputs.
    const std::vector<Row> rows{
        {"one", {{"inputCount", "1"}}, numbered(2, ":Json"), 2},
        {"64", {{"inputCount", "64"}}, numbered(64, ":Json"), 64},
        {"65", {{"inputCount", "65"}}, numbered(64, ":Json"), 64},
        {"x", {{"inputCount", "x"}}, numbered(2, ":Json"), 2},
        {"missing", {}, numbered(2, ":Json"), 2},
        {"parts", {{"gatherBy", "parts"}, {"inputCount", "5"}}, {"in1:Json"}, 5},
        {"Parts", {{"gatherBy", "Parts"}, {"inputCount", "5"}}, numbered(5, ":Json"), 5},
        {"ports", {{"gatherBy", "ports"}, {"inputCount", "3"}}, numbered(3, ":Json"), 3},
        {"null gathering",
         {{"gatherBy", std::nullopt}, {"inputCount", "3"}},
         numbered(3, ":Json"),
         3},
    };
    const MergeNode merge;
    const CoalesceNode coalesce;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ports(merge.ResolveInputs(row.parameters)), row.merge);
        EXPECT_EQ(ports(coalesce.ResolveInputs(row.parameters)), numbered(row.coalesce, "?:Json"));
        // The count is read without regard to gathering: in the "parts" row it is still 5,
        // although the merge node then has one port.
        EXPECT_EQ(MergeNode::InputCount(row.parameters), row.coalesce);
        EXPECT_EQ(CoalesceNode::InputCount(row.parameters), row.coalesce);
    }
    EXPECT_TRUE(MergeNode::GatherByParts({{"gatherBy", "parts"}}));
    EXPECT_FALSE(MergeNode::GatherByParts({{"gatherBy", "Parts"}}));
    EXPECT_FALSE(MergeNode::GatherByParts({}));

    // Count and policy matter only while gathering by ports.
    EXPECT_EQ(shown(merge), (std::vector<std::string>{"inputCount", "policy", "gatherBy"}));
    // Hiding the count does not clear it, so going back to "ports" can use the earlier value.
    EXPECT_EQ(shown(merge, {{"gatherBy", "parts"}}), (std::vector<std::string>{"gatherBy"}));
    EXPECT_EQ(*param(merge, "policy").Choices,
              (std::vector<std::string>{"blocking", "nonBlocking"}));
    EXPECT_EQ(*param(merge, "gatherBy").Choices, (std::vector<std::string>{"ports", "parts"}));
    EXPECT_EQ(param(coalesce, "inputCount").Editor, ParameterEditor::PortList);
    // The merge node's parameter of the same name does have a rule, so the two descriptors are not
    // interchangeable.
    EXPECT_EQ(param(coalesce, "inputCount").VisibleWhen, std::nullopt);
}

TEST(ControlNodes, SplitOutputsFollowTheMappings) {
    struct Row {
        std::string name;
        std::optional<std::string> mappings;
        std::vector<std::string> outputs;
    };
    // Each line reads name, optional kind, "=", path. In "repeat dropped" the first "name" wins
    // and the later one is ignored, leaving two ports; a line without a kind gives Json. Lines
    // with a "?" marker, an empty name or an empty path give no port and do not disturb the lines
    // after them. A kind may also be a number, as "c:2" gives Binary.
    const std::vector<Row> rows{
        {"default", "value:Json = $", {"value:Json!"}},
        {"repeat dropped",
         "name = $.user.name\nage:Text = $.user.age\nname = $.other",
         {"name:Json!", "age:Text!"}},
        {"optional marker", "opt? = $.a\nok = $.b", {"ok:Json!"}},
        {"nothing after the sign", "empty =\nok = $.b", {"ok:Json!"}},
        {"starts with the sign", "= $.a\nok = $.b", {"ok:Json!"}},
        {"CR LF and CR", "a = $.a\r\nb:Path = $.b\rc:2 = $.c", {"a:Json!", "b:Path!", "c:Binary!"}},
        {"null", std::nullopt, {}},
    };
    const SplitNode node;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The null row passes the key with a null value, which gives no outputs; it does not fall
        // back to the default mapping.
        EXPECT_EQ(ports(node.ResolveOutputs({{"mappings", row.mappings}})), row.outputs);
    }
    EXPECT_TRUE(param(node, "rule").Hidden);
    EXPECT_EQ(param(node, "rule").Default, "by-json-array");
    EXPECT_EQ(param(node, "mappings").Editor, ParameterEditor::JsonPathList);
    EXPECT_EQ(param(node, "mappings").Description,
              "Name, JSONPath and type for each output (for example $.user.name).");
    // CR LF counts as one line end and a lone CR as another; the blank line between them is
    // dropped, leaving two lines.
    EXPECT_EQ(SplitNode::Lines("a\r\n\rb"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace brelk::nodes
