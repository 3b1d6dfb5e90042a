/*
 * Pins down what the value nodes declare: their catalogue sheets, their starting parameters and
 * the ports they offer. Expected values are written out as short strings and compared through the
 * helpers of the catalogue fixture. Most of the detail concerns text.format, whose input list is
 * worked out from a parameter and not fixed. Each test builds its own nodes, so the tests share no
 * state and can run in any order.
 */
#include "brelk/nodes/value_nodes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "brelk/nodes/node_factory.hpp"
#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::ParameterEditor;

TEST(ValueNodes, DescribeEachKind) {
    // A row holds the node, its descriptor texts, its inputs, its outputs and its parameter
    // labels, in that order. The "-" of text.concat goes with its separator parameter, which has
    // no label. The four labels of text.format stand in the same order as the parameter names
    // checked in the next test.
    const std::vector<SheetRow> rows{
        {std::make_shared<ManualInputNode>(),
         {"input.manual", "Manual Input", "Emits a user-provided value.", "Input", "input"},
         {},
         {"value:Text!"},
         {"Value", "Label"}},
        {std::make_shared<InputValueNode>(),
         {"input.value", "Value", "Emits a constant or variable value on its output port.", "Input",
          "input"},
         {},
         {"value:Text!"},
         {"Value", "Label"}},
        {std::make_shared<TextConcatNode>(),
         {"text.concat", "Concatenate Text", "Joins two text inputs with a separator.", "Text",
          "text"},
         {"a:Text", "b:Text"},
         {"result:Text!"},
         {"-"}},
        {std::make_shared<TextFormatNode>(),
         {"text.format", "Format Text",
          "Composes text from wired inputs via {inI} placeholders in a template.", "Text", "text"},
         {"in1:Text", "in2:Text"},
         {"result:Text!"},
         {"Inputs", "Template", "Optional inputs (tolerate skipped/empty)",
          "Placeholder for a skipped input"}},
        {std::make_shared<JsonTextNode>(),
         {"json.text", "JSON to Text",
          "Renders a JSON input to text, optionally extracting one field by RFC 6901 JSON Pointer.",
          "Json", "json"},
         {"in:Json"},
         {"result:Text"},
         {"Extract (JSON Pointer)", "Render"}},
        {std::make_shared<OutputPreviewNode>(),
         {"output.preview", "Preview", "Displays a value at the end of a flow.", "Output",
          "output"},
         {"value:Text"},
         {},
         {}},
    };
    expect_sheets(rows);
}

TEST(ValueNodes, ParametersAsANewNodeStarts) {
    const ManualInputNode manual;
    EXPECT_EQ(param(manual, "value").Editor, ParameterEditor::Multiline);
    EXPECT_EQ(param(manual, "value").Default, std::nullopt);
    EXPECT_EQ(param(manual, "label").Editor, ParameterEditor::Auto);

    const TextConcatNode concat;
    // An empty string is a real default here, unlike the absent default of the manual input's
    // value.
    EXPECT_EQ(param(concat, "separator").Default, "");
    EXPECT_EQ(param(concat, "separator").Label, std::nullopt);

    const TextFormatNode format;
    EXPECT_EQ(
        names(format.Parameters()),
        (std::vector<std::string>{"inputCount", "template", "optionalInputs", "placeholder"}));
    EXPECT_EQ(param(format, "inputCount").Editor, ParameterEditor::PortList);
    // Defaults are text even for counts and switches. This "2" agrees with the in1 and in2 ports
    // on the sheet above.
    EXPECT_EQ(param(format, "inputCount").Default, "2");
    EXPECT_EQ(param(format, "optionalInputs").Editor, ParameterEditor::Bool);
    EXPECT_EQ(param(format, "optionalInputs").Default, "false");
    // With no values given, optionalInputs counts as its default "false", so placeholder stays
    // hidden although Parameters() lists it.
    EXPECT_EQ(shown(format),
              (std::vector<std::string>{"inputCount", "template", "optionalInputs"}));
    // The capital in "True" is deliberate input: it must switch the placeholder on although the
    // default is spelled in lower case.
    EXPECT_EQ(
        shown(format, {{"optionalInputs", "True"}}),
        (std::vector<std::string>{"inputCount", "template", "optionalInputs", "placeholder"}));

    const JsonTextNode json;
    EXPECT_EQ(param(json, "render").Editor, ParameterEditor::Choice);
    EXPECT_EQ(*param(json, "render").Choices,
              (std::vector<std::string>{"unwrap", "compact", "pretty"}));
    EXPECT_EQ(param(json, "render").Default, "unwrap");
    EXPECT_EQ(param(json, "render").Description,
              "unwrap: strings unquoted, else raw JSON. compact: whitespace-free JSON. pretty: "
              "indented JSON.");
    EXPECT_EQ(param(json, "extractPointer").Description,
              "RFC 6901 pointer into the input, e.g. /data/0/text. Empty = the whole value.");

    // Kinds without ports or parameters answer the one shared empty list.
    const OutputPreviewNode preview;
    EXPECT_TRUE(preview.Parameters()->empty());
    // These compare the list objects and not their contents, so a separate empty list per node or
    // per kind would fail.
    EXPECT_EQ(preview.Outputs(), ManualInputNode().Inputs());
    EXPECT_EQ(preview.Parameters(), OutputPreviewNode().Parameters());
}

TEST(ValueNodes, FormatInputsFollowTheCount) {
    // The map can hold a name without a value, so the "null" row (name present, no value) and the
    // "missing" row (no name) are separate cases.
    struct Row {
        std::string name;
        ParameterMap parameters;
        int count;
    };
    // A readable number is held between 2 and 64, and text that is no number gives 2. So "65"
    // becomes 64 and "1" becomes 2. 5000000000 is too big for 32 bits but still a number, so it is
    // capped at 64, while 99999999999999999999 exceeds the 64-bit maximum of 18446744073709551615
    // and falls back to 2.
    const std::vector<Row> rows{
        {"seven with spaces", {{"inputCount", " 7 "}}, 7},
        {"65 caps at 64", {{"inputCount", "65"}}, 64},
        {"1000 caps at 64", {{"inputCount", "1000"}}, 64},
        {"64", {{"inputCount", "64"}}, 64},
        {"abc", {{"inputCount", "abc"}}, 2},
        {"one rises to two", {{"inputCount", "1"}}, 2},
        {"zero", {{"inputCount", "0"}}, 2},
        {"negative", {{"inputCount", "-5"}}, 2},
        {"plus sign", {{"inputCount", "+3"}}, 3},
        {"empty", {{"inputCount", ""}}, 2},
        {"null", {{"inputCount", std::nullopt}}, 2},
        // Read as the host reads it, which runs the flow: any unsigned 64-bit number counts.
        {"beyond 32 bits", {{"inputCount", "5000000000"}}, 64},
        {"beyond 64 bits", {{"inputCount", "99999999999999999999"}}, 2},
        {"missing", {}, 2},
    };
    const TextFormatNode node;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Keeping the first list alive means the second call below cannot reuse its address, which
        // would spoil the comparison.
        const auto first = node.ResolveInputs(row.parameters);
        EXPECT_EQ(ports(first), numbered(row.count, ":Text"));
        EXPECT_EQ(TextFormatNode::InputCount(row.parameters), row.count);
        EXPECT_NE(first, node.ResolveInputs(row.parameters));  // a new list each call
    }
}

TEST(ValueNodes, FactoryBuildsNewNodesOverOneDefinition) {
    const NodeFactory<TextFormatNode> factory;
    // Comparing addresses shows that the factory hands out one lasting definition and does not
    // build one per call.
    EXPECT_EQ(&factory.Definition(), &factory.Definition());
    EXPECT_EQ(factory.Definition().TypeId(), "text.format");
    const auto a = factory.Create();
    const auto b = factory.Create();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->Descriptor(), b->Descriptor());
    // Both nodes are alive here, so differing lists mean that each node owns its own, unlike the
    // shared empty lists of output.preview.
    EXPECT_NE(a->Parameters(), b->Parameters());
    EXPECT_NE(a->Inputs(), b->Inputs());
    // A null result would mean that a node made by the factory does not offer the interface for
    // ports that change with parameters.
    EXPECT_NE(dynamic_cast<const core::IDynamicPorts*>(a.get()), nullptr);
}

}  // namespace
}  // namespace brelk::nodes
