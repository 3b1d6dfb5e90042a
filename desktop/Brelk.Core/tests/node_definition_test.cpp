/*
 * Checks the flow model's small value types: how port declarations and JSON path assignments
 * parse, which port kinds connect, when definitions are equal, how they print, what errors say and
 * how strings sort. The parsing and sorting tests loop over tables that pair an input with its
 * expected answer. The definition tests take values from the fixture nodes or helpers and compare
 * them with copies that differ in one respect.
 */
#include "brelk/core/node_definition.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brelk/core/flow_errors.hpp"
#include "brelk/core/flow_port_variable.hpp"
#include "brelk/core/ordinal.hpp"
#include "fixture_nodes.hpp"

namespace brelk::core {
namespace {

// An empty expected means that the text must be refused.
struct VariableRow {
    std::string text;
    std::optional<FlowPortVariable> expected;
};

// A '?' after the name makes the third field false, and a declaration without a kind gets Json.
// Kinds match in any letter case or by number, so "name:3" gives Path and "name:1" Json, while 7
// and -1 are refused. Blanks around the text and the kind are dropped, but one before the colon,
// as in "a :Text", is an error.
TEST(FlowPortVariable, ParsesDeclarations) {
    const std::vector<VariableRow> rows{
        {"name", FlowPortVariable{"name", PortKind::Json, true}},
        {"name?", FlowPortVariable{"name", PortKind::Json, false}},
        {"name?:Text", FlowPortVariable{"name", PortKind::Text, false}},
        {"  _n9:json  ", FlowPortVariable{"_n9", PortKind::Json, true}},
        {"name: TEXT ", FlowPortVariable{"name", PortKind::Text, true}},
        {"name:PATH", FlowPortVariable{"name", PortKind::Path, true}},
        {"name:3", FlowPortVariable{"name", PortKind::Path, true}},
        {"name:1", FlowPortVariable{"name", PortKind::Json, true}},
        {"name:binary", FlowPortVariable{"name", PortKind::Binary, true}},
        {":Text", std::nullopt},
        {"name:", std::nullopt},
        {"name:Text:Json", std::nullopt},
        {"9name:Text", std::nullopt},
        {"na me:Text", std::nullopt},
        {"a :Text", std::nullopt},
        {"a??", std::nullopt},
        {"name:Number", std::nullopt},
        {"name:7", std::nullopt},
        {"name:-1", std::nullopt},
        {"n\u00e4me", std::nullopt},
        {"", std::nullopt},
        {" \t\u3000", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FlowPortVariable::TryParse(row.text), row.expected) << "'" << row.text << "'";
    }
}

struct PathRow {
    std::string text;
    std::optional<JsonPathPort> expected;
};

// The first '=' splits the text, so "value:Text=$.a = b" keeps "$.a = b" as its path. Unlike a
// variable, the name takes no '?', and neither name nor path may be empty.
TEST(JsonPathPort, ParsesAssignments) {
    const std::vector<PathRow> rows{
        {"out:Json = $.items[0]", JsonPathPort{"out", "$.items[0]", PortKind::Json}},
        {"out = $", JsonPathPort{"out", "$", PortKind::Json}},
        {" value:Text=$.a = b ", JsonPathPort{"value", "$.a = b", PortKind::Text}},
        {"out? = $", std::nullopt},
        {"= $", std::nullopt},
        {"out =", std::nullopt},
        {"out", std::nullopt},
        {"9out = $", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(JsonPathPort::TryParse(row.text), row.expected) << "'" << row.text << "'";
    }
}

// The relation has a direction: a Binary output may feed a Json input (row 2, column 1), but a
// Json output may not feed a Binary one (row 1, column 2).
TEST(PortKind, CompatibilityTable) {
    // Rows are outputs, columns inputs: Text, Json, Binary, Path.
    const bool table[4][4] = {
        {true, true, false, false},
        {true, true, false, false},
        {false, true, true, false},
        {false, true, false, true},
    };
    // The casts need the kinds numbered in the table's order, from Text as 0 to Path as 3.
    for (int out = 0; out < 4; ++out) {
        for (int in = 0; in < 4; ++in) {
            EXPECT_EQ(IsCompatible(static_cast<PortKind>(out), static_cast<PortKind>(in)),
                      table[out][in])
                << out << " -> " << in;
        }
    }
}

TEST(NodeDefinition, RecordsCompareByValueAndListsByIdentity) {
    EXPECT_TRUE((PortDescriptor{"a", PortKind::Text, true, 1, false, 1}.IsExactlyOneOnSuccess()));
    EXPECT_FALSE((PortDescriptor{"a", PortKind::Text, true, 1, false, 0}.IsExactlyOneOnSuccess()));

    // Two instances of one class share its lists: equal definitions.
    const auto a = NodeDefinition::FromNode(testing::SinkNode{});
    const auto b = NodeDefinition::FromNode(testing::SinkNode{});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.TypeId(), "test.sink");
    // The concat node's static inputs are one list; equal elements in another list differ.
    auto c = NodeDefinition::FromNode(testing::ConcatNode{});
    const auto d = c;
    // Copies the elements into a fresh list: the contents stay equal and only the list's identity
    // changes, which is enough to make c and d differ.
    c.Inputs = MakeList(std::vector<PortDescriptor>(*c.Inputs));
    EXPECT_NE(c, d);

    auto p = testing::parameter("p", "x");
    auto q = p;
    // Plain floating-point comparison calls NaN unequal to itself; here two NaN bounds must count
    // as equal, or a descriptor would differ from its own copy.
    p.Min = std::nan("");
    q.Min = std::nan("");
    EXPECT_EQ(p, q);
    q.Min = std::nullopt;
    EXPECT_NE(p, q);
    // Makes the two equal again, so that Choices alone explains the next difference.
    q = p;
    q.Choices = MakeList<std::string>({"x"});
    EXPECT_NE(p, q);
}

// Booleans print as True and False, absent values as nothing, and computed members such as
// IsExactlyOneOnSuccess come after the stored ones.
TEST(NodeDefinition, TextForms) {
    EXPECT_EQ(ToString(PortDescriptor{"in", PortKind::Binary, false, 1, true, 1}),
              "PortDescriptor { Name = in, Kind = Binary, Required = False, MaxBurst = 1, "
              "AcceptsBackEdge = True, "
              "MinBurst = 1, IsExactlyOneOnSuccess = True }");
    EXPECT_EQ(ToString(VisibilityRule{"mode", MakeList<std::string>({"a", "b"})}),
              "VisibilityRule { DependsOn = mode, WhenValueIn = [a, b] }");
    EXPECT_EQ(ToString(testing::parameter("mode", "a", ParameterEditor::Choice,
                                          MakeList<std::string>({"a"}))),
              "ParameterDescriptor { Name = mode, Kind = Text, Required = False, Default = a, "
              "Label = , Description = , "
              "Editor = Choice, Choices = [a], Min = , Max = , Step = , VisibleWhen = , "
              "IsFlowReference = False, "
              "Hidden = False, AllowOptional = True }");
    // Only the two ends are compared, which leaves the ports in between out of this test.
    const std::string def = ToString(NodeDefinition::FromNode(testing::EntryNode{}));
    EXPECT_TRUE(
        def.starts_with("NodeDefinition { Descriptor = NodeDescriptor { TypeId = flow.input,"))
        << def;
    EXPECT_TRUE(def.ends_with(", Parameters = [], TypeId = flow.input }")) << def;
}

TEST(FlowErrors, MessagesCarryThePrefixOnce) {
    EXPECT_EQ(FlowFormatException("missing 'nodes'.").Message(),
              "Flow format error: missing 'nodes'.");
    EXPECT_EQ(FlowErrors::NonFiniteUi("n1").Message(),
              "Flow format error: node 'n1': ui coordinate is not a finite number.");
    EXPECT_EQ(FlowErrors::DocumentTooLarge().Message(),
              "Flow format error: document exceeds the 8 MiB limit.");
    // The cause is kept apart from the message, which shows only the outer text.
    const FlowFormatException caused("bad text.", Error::parse("mapping values are not allowed"));
    EXPECT_EQ(caused.Message(), "Flow format error: bad text.");
    ASSERT_TRUE(caused.InnerError());
    EXPECT_EQ(caused.InnerError()->message, "mapping values are not allowed");
    EXPECT_FALSE(FlowFormatException("x").InnerError());

    const UnknownNodeTypeException unknown("nope");
    EXPECT_EQ(unknown.TypeId(), "nope");
    EXPECT_EQ(unknown.Message(), "No node is registered for typeId 'nope'.");
    EXPECT_EQ(MessageOf(FlowModelError(unknown)), "No node is registered for typeId 'nope'.");
    const ProcessStartException start("/usr/bin/nothing", Error::io("No such file or directory"));
    EXPECT_EQ(start.Message(), "command not found or could not be started: /usr/bin/nothing");
    EXPECT_EQ(start.FileName(), "/usr/bin/nothing");
    EXPECT_EQ(start.InnerError().message, "No such file or directory");
}

struct OrderRow {
    std::string a, b;
    int sign;
};

// UTF-16 order departs from UTF-8 byte order only when a character above U+FFFF meets one from
// U+E000 to U+FFFF. U+1F600 is the units D83D DE00, and D83D is below E000, so it sorts first; in
// UTF-8 its lead byte F0 would sort after EE.
TEST(Ordinal, SortsByUtf16CodeUnits) {
    const std::vector<OrderRow> rows{
        {"", "", 0},
        {"a", "a", 0},
        {"A", "a", -1},
        {"a", "ab", -1},
        {"b", "ab", 1},
        {"\u00e9", "z", 1},
        {"\uE000", "\U0001F600", 1},  // a surrogate pair sorts before U+E000
        {"\uFFFD", "\U00010000", 1},
        {"\uD7FF", "\U00010000", -1},  // below the surrogates: as bytes
        {"x\uFF21", "x\U0001F600", 1},
        {"\U0001F600", "\U0001F601", -1},
    };
    // Reduces a result to -1, 0 or 1, so the test depends on its sign and not its size.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& row : rows) {
        EXPECT_EQ(sign(CompareOrdinal(row.a, row.b)), row.sign) << row.a << " vs " << row.b;
        // The swapped pair must give the opposite sign, which a sort needs from its comparison.
        EXPECT_EQ(sign(CompareOrdinal(row.b, row.a)), -row.sign) << row.b << " vs " << row.a;
    }
}

}  // namespace
}  // namespace brelk::core
