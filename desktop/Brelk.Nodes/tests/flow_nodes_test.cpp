/*
 * Checks the catalogue side of the flow's entry, result, subflow and file nodes. The entry node
 * turns declaration lines into output ports and the result node turns its shape, fields and count
 * into input ports, so most rows feed parameter text in and compare the resulting port texts. The
 * final test builds the subflow node with empty delegates and calls the default ones directly.
 */
#include "brelk/nodes/flow_nodes.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "catalogue_fixture.hpp"

namespace brelk::nodes {
namespace {

using namespace testing;
using core::ParameterEditor;

// The entry node has no inputs at all. Labels cover hidden parameters too, so flow.result has four
// entries here while the inspector lists only two of them, as the next test shows.
TEST(FlowNodes, DescribeEachKind) {
    const std::vector<SheetRow> rows{
        {std::make_shared<FlowInputNode>(),
         {"flow.input", "Flow Input",
          "Declares named, typed flow variables; seeded by the invocation.", "Input", "input"},
         {},
         {"request:Json!"},
         {"Variables"}},
        {std::make_shared<FlowResultNode>(),
         {"flow.result", "Flow Result", "Aggregates the flow's single official result.", "Output",
          "output"},
         {"value:Json"},
         {"result:Json!"},
         {"Policy", "-", "Parameters", "-"}},
        {std::make_shared<FlowRunNode>(nullptr),
         {"flow.run", "Run Subflow",
          "Runs an entire .brelkflow as a separate host brelk process (no container) and parses "
          "the inner run's JSON "
          "result.",
          "Subflows", "subflow"},
         {"in?:Text"},
         {"result:Json", "stdout:Text", "stderr:Text", "exitCode:Text"},
         {"Inner flow", "brelk executable (blank = auto)", "Working directory",
          "Timeout (s, 0 = none)", "Fail on non-zero exit", "Max subflow depth"}},
        {std::make_shared<FileReadNode>(nullptr),
         {"file.read", "Read File",
          "Reads a file from disk and outputs its content as text (utf-8) or base64 (binary).",
          "File", "file-read"},
         {"path?:Text"},
         {"content:Text!"},
         {"Path", "Encoding"}},
        {std::make_shared<FileWriteNode>(nullptr),
         {"file.write", "Write File",
          "Writes incoming content to a file (overwrite or append; utf-8 or base64). path='-' "
          "passes content through to "
          "the result instead of touching disk.",
          "File", "file-write"},
         {"content:Text", "path?:Text"},
         {"path:Text", "content:Text"},
         {"Path", "Append", "Create directories", "Encoding"}},
    };
    expect_sheets(rows);
}

TEST(FlowNodes, ContractParameters) {
    const FlowInputNode input;
    EXPECT_EQ(param(input, "artifacts").Editor, ParameterEditor::VariableList);
    EXPECT_EQ(param(input, "artifacts").Default, "request");
    EXPECT_TRUE(param(input, "artifacts").AllowOptional);
    EXPECT_EQ(param(input, "artifacts").Description,
              "Named values exposed as individual output ports.");

    const FlowResultNode result;
    EXPECT_EQ(*param(result, "policy").Choices, (std::vector<std::string>{"all", "any"}));
    EXPECT_EQ(param(result, "policy").Default, "all");
    EXPECT_TRUE(param(result, "shape").Hidden);
    EXPECT_EQ(param(result, "shape").Default, "object");
    EXPECT_TRUE(param(result, "inputCount").Hidden);
    // This is the descriptor's default; InputCount on a map without the key gives 1, as checked
    // further down.
    EXPECT_EQ(param(result, "inputCount").Default, "2");
    EXPECT_FALSE(param(result, "fields").AllowOptional);
    EXPECT_EQ(param(result, "fields").Description,
              "Named values accepted through individual typed input ports.");
    // Shape and count are hidden, so they are missing here even though they still decide the input
    // ports.
    EXPECT_EQ(shown(result), (std::vector<std::string>{"policy", "fields"}));

    const FlowRunNode run(nullptr);
    EXPECT_TRUE(param(run, "flow").IsFlowReference);
    EXPECT_TRUE(param(run, "flow").Required);
    EXPECT_EQ(param(run, "maxDepth").Default, "3");
    EXPECT_EQ(param(FileWriteNode(nullptr), "path").Description,
              "Overridden by the path input port when wired.");
    // Writing requires the path parameter while reading does not, although both nodes also have an
    // optional path port.
    EXPECT_TRUE(param(FileWriteNode(nullptr), "path").Required);
    EXPECT_FALSE(param(FileReadNode(nullptr), "path").Required);
}

TEST(FlowNodes, EntryOutputsFollowTheDeclarations) {
    struct Row {
        std::string name;
        std::optional<std::string> artifacts;
        std::vector<std::string> outputs;
    };
    // In the repeats row, "a:Text" comes first and wins over "a:Json", "b?" has no kind and
    // becomes Json, and the blank line is skipped, leaving two ports. The next two rows expect the
    // same from other line ends. An optional entry keeps its port here, marked "?", whereas split
    // and the result node drop it. Kinds are matched without regard to case, so "d:path" gives
    // Path, and may be numbers, as in "p:3".
    const std::vector<Row> rows{
        {"default", "request", {"request:Json!"}},
        {"LF, repeats and a blank line", "a:Text\nb?\na:Json\n   ", {"a:Text!", "b?:Json!"}},
        {"CR LF", "a:Text\r\nb?\r\na:Json\r\n   ", {"a:Text!", "b?:Json!"}},
        {"CR", "a:Text\rb?\ra:Json\r   ", {"a:Text!", "b?:Json!"}},
        {"bad name and unknown kind skipped", "9a:Text\nc:Number\nd:path", {"d:Path!"}},
        {"kind by number", "p:3\nq:1", {"p:Path!", "q:Json!"}},
        {"null", std::nullopt, {}},
        {"empty", "", {}},
    };
    const FlowInputNode node;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ports(node.ResolveOutputs({{"artifacts", row.artifacts}})), row.outputs);
    }
    // A missing key gives no ports; the default "request" is applied by whoever fills the map, not
    // by this call.
    EXPECT_EQ(ports(node.ResolveOutputs({})), std::vector<std::string>{});
    // Lines trims each line and drops the blank ones.
    EXPECT_EQ(FlowInputNode::Lines(" a \r\n\r\n b\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FlowInputNode::Lines(std::nullopt), std::vector<std::string>{});
}

TEST(FlowNodes, ResultInputsFollowTheShape) {
    struct Row {
        std::string name;
        ParameterMap parameters;
        std::vector<std::string> inputs;
    };
    // Only the exact text "list" selects numbered inputs; "List", an unknown shape or none reads
    // the fields instead. For a list the fields are ignored and the count is held between 1 and
    // 64, so "0" gives one port and "100" gives 64. Among the fields "b?" gives no port and the
    // second "a" is ignored.
    const std::vector<Row> rows{
        {"default fields", {{"shape", "object"}, {"fields", "value"}}, {"value:Json"}},
        {"optional entries give no port",
         {{"fields", "a\nb?\nc:Text\na:Path"}},
         {"a:Json", "c:Text"}},
        {"missing shape reads fields", {{"fields", "x"}}, {"x:Json"}},
        {"null fields", {{"fields", std::nullopt}}, {}},
        {"list of three",
         {{"shape", "list"}, {"inputCount", "3"}, {"fields", "x"}},
         numbered(3, ":Json")},
        {"list of zero", {{"shape", "list"}, {"inputCount", "0"}}, numbered(1, ":Json")},
        {"list without a count", {{"shape", "list"}}, numbered(1, ":Json")},
        {"list of 100", {{"shape", "list"}, {"inputCount", "100"}}, numbered(64, ":Json")},
        {"List reads fields",
         {{"shape", "List"}, {"inputCount", "3"}, {"fields", "a:Text"}},
         {"a:Text"}},
        {"other shape reads fields", {{"shape", "table"}, {"fields", "a"}}, {"a:Json"}},
    };
    const FlowResultNode node;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ports(node.ResolveInputs(row.parameters)), row.inputs);
    }
    EXPECT_EQ(FlowResultNode::Shape({}), "object");
    EXPECT_EQ(FlowResultNode::Shape({{"shape", std::nullopt}}), "object");
    // Shape returns the text as given, without checking it; the port resolution above is what
    // treats "List" as not a list.
    EXPECT_EQ(FlowResultNode::Shape({{"shape", "List"}}), "List");
    // Spaces around the number are accepted.
    EXPECT_EQ(FlowResultNode::InputCount({{"inputCount", " 5 "}}), 5);
    EXPECT_EQ(FlowResultNode::InputCount({}), 1);
}

TEST(FlowNodes, SubflowTakesTheDefaultDelegates) {
    // The factories never pass them; a node built without them still has its descriptions.
    const FlowRunNode node(nullptr, {}, {});
    EXPECT_EQ(node.Descriptor().TypeId, "flow.run");
    // The first call makes the delegate and the second runs it.
    EXPECT_FALSE(OwnExecutablePath()().empty());
    // An unset variable gives no value, which callers can tell from one set to empty text. The odd
    // name keeps the test from meeting a real variable.
    EXPECT_EQ(ProcessEnvironment()("BRELK_NODES_TEST_SURELY_UNSET"), std::nullopt);
    // A ULID's text form is 26 characters long, so the length is checked and not the value, which
    // changes between calls.
    EXPECT_EQ(NewUlidText()().size(), 26u);
}

}  // namespace
}  // namespace brelk::nodes
