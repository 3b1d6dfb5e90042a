/*
 * Drives GraphModel through its two doors: the editing calls AddNode and TryConnect, and the
 * loading calls LoadNode and LoadConnection, which apply overlapping rules but differ in check
 * order, wording and error type. GoogleTest builds a new fixture for each test, so every fixture
 * test starts from an empty graph and fills it before probing it. Some tests build further
 * GraphModel objects where they need a second door or a fresh start. Error messages are compared
 * as whole strings, so rewording one in the model fails here. The last test covers Ulid, both its
 * encoding and the ids the model gives out.
 */
#include "brelk/core/graph_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brelk/core/ulid.hpp"
#include "fixture_nodes.hpp"

namespace brelk::core {
namespace {

class GraphModelTest : public ::testing::Test {
  protected:
    // Both helpers return void because ASSERT_TRUE leaves the enclosing function with a plain
    // return. A failure therefore ends only the helper, and the calling test carries on. The
    // streamed text is evaluated on failure alone, so error() is not read from a successful
    // result.
    void add(std::string id, std::string type) {
        auto node = graph.AddNode(type, 0, 0, id);
        ASSERT_TRUE(node) << MessageOf(node.error());
    }
    void connect(std::string from, std::string from_port, std::string to, std::string to_port) {
        auto c = graph.TryConnect(from, from_port, to, to_port);
        ASSERT_TRUE(c) << c.error();
    }

    GraphModel graph{testing::fixture_registry()};
};

// A refused attempt, with the code ValidateConnection must return and the reason TryConnect must
// give. Taking both from one row keeps the two calls in agreement.
struct ConnectRow {
    std::string from, from_port, to, to_port;
    ConnectionValidation code;
    std::string message;  // after "connection '(new)': "
};

TEST_F(GraphModelTest, ConnectionCodesAndMessages) {
    add("src", "test.source");
    add("a", "test.sink");
    add("b", "test.sink");
    add("c", "test.sink");
    connect("src", "text", "a", "text");
    // The chain a -> b -> c leaves a.json free on purpose. The last row of the table needs that
    // free input, because an occupied one would be reported before the cycle.
    connect("a", "out", "b", "json");
    connect("b", "out", "c", "json");
    // Some rows break two rules at once and so fix which check wins. a.out into a.path is also a
    // self-loop but reports the kinds; a.nope into a.json reports the missing port; a.out into
    // a.text is a self-loop into an input that src already feeds, and reports the self-loop. The
    // order is nodes, ports, kinds, self-loop, occupied input, cycle.
    const std::vector<ConnectRow> rows{
        {"src", "text", "zz", "text", ConnectionValidation::EndpointNotFound,
         "endpoint node not found ('src' -> 'zz')."},
        {"zz", "text", "a", "text", ConnectionValidation::EndpointNotFound,
         "endpoint node not found ('zz' -> 'a')."},
        {"src", "nope", "b", "text", ConnectionValidation::PortNotFound,
         "port not found (output 'nope' on 'src', input 'text' on 'b')."},
        {"src", "text", "b", "nope", ConnectionValidation::PortNotFound,
         "port not found (output 'text' on 'src', input 'nope' on 'b')."},
        {"src", "bin", "b", "text", ConnectionValidation::IncompatibleKinds,
         "incompatible port kinds ('src.bin' -> 'b.text')."},
        {"src", "path", "b", "bin", ConnectionValidation::IncompatibleKinds,
         "incompatible port kinds ('src.path' -> 'b.bin')."},
        {"a", "out", "a", "path", ConnectionValidation::IncompatibleKinds,
         "incompatible port kinds ('a.out' -> 'a.path')."},
        {"a", "nope", "a", "json", ConnectionValidation::PortNotFound,
         "port not found (output 'nope' on 'a', input 'json' on 'a')."},
        {"a", "out", "a", "text", ConnectionValidation::SelfLoop, "self-loop on node 'a'."},
        {"src", "json", "a", "text", ConnectionValidation::InputOccupied,
         "input 'a.text' already has an inbound connection."},
        {"c", "out", "a", "json", ConnectionValidation::Cycle,
         "would create a cycle ('c' -> 'a')."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(graph.ValidateConnection(row.from, row.from_port, row.to, row.to_port), row.code)
            << row.message;
        const auto refused = graph.TryConnect(row.from, row.from_port, row.to, row.to_port);
        ASSERT_FALSE(refused) << row.message;
        EXPECT_EQ(refused.error(), "connection '(new)': " + row.message);
    }
    // Still the three connections made at the top, so the refused attempts left nothing in the
    // graph.
    EXPECT_EQ(graph.Connections().size(), 3u);
    // A code without a text of its own gets the generic reason, and the id passed in takes the
    // place of '(new)'.
    EXPECT_EQ(GraphModel::DescribeFailure("c9", static_cast<ConnectionValidation>(42), "a", "o",
                                          "b", "i"),
              "connection 'c9': invalid.");

    // Allowed: Binary and Path into Json, Json into Text, one output into two inputs, and
    // the cycle into an input that accepts back edges.
    connect("src", "bin", "c", "bin");
    connect("src", "path", "c", "path");
    connect("src", "bin", "b", "bin");
    connect("b", "out", "c", "text");
    connect("c", "out", "a", "loop");
}

TEST_F(GraphModelTest, CycleSearchSkipsBackEdgeInputs) {
    add("a", "test.sink");
    add("b", "test.sink");
    add("c", "test.sink");
    connect("a", "out", "b", "json");
    connect("b", "out", "c", "json");
    // The arguments are the source and target of a connection under consideration, not an existing
    // one. c -> a would close a ring because a already reaches c through b.
    EXPECT_TRUE(graph.CreatesCycle("c", "a"));
    const auto back = graph.TryConnect("c", "out", "a", "loop");
    ASSERT_TRUE(back) << back.error();
    // Two characters of prefix and 26 of ULID.
    EXPECT_EQ(back->Id.size(), 28u);

    // c -> a enters a back-edge input, so the search does not follow it.
    GraphModel g(testing::fixture_registry());
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(g.AddNode("test.sink", 0, 0, id));
    // The back edge goes in first here, so it is already stored when b -> c is checked. If it
    // counted, the path c -> a -> b would make b -> c a cycle and the last TryConnect would be
    // refused.
    ASSERT_TRUE(g.TryConnect("c", "out", "a", "loop"));
    ASSERT_TRUE(g.TryConnect("a", "out", "b", "json"));
    const auto closing = g.TryConnect("b", "out", "c", "json");
    EXPECT_TRUE(closing) << closing.error();
}

// A search that called itself once per node would need a stack as deep as the chain is long. The
// cycle check also runs while the chain is being built, not only in the final queries.
TEST_F(GraphModelTest, LongChainsDoNotRecurse) {
    constexpr int n = 2000;
    for (int i = 0; i < n; ++i) add("n" + std::to_string(i), "test.sink");
    for (int i = 1; i < n; ++i)
        connect("n" + std::to_string(i - 1), "out", "n" + std::to_string(i), "json");
    // n1999 -> n0 is a cycle only by way of all 1999 links. The reverse query finds none, since
    // nothing leaves n1999 and nothing enters n0.
    EXPECT_TRUE(graph.CreatesCycle("n1999", "n0"));
    EXPECT_FALSE(graph.CreatesCycle("n0", "n1999"));
    // n0.text is free, so validation gets past the occupied-input check and reaches the cycle
    // check.
    EXPECT_EQ(graph.ValidateConnection("n1999", "out", "n0", "text"), ConnectionValidation::Cycle);
}

TEST_F(GraphModelTest, ConnectionIds) {
    add("a", "test.sink");
    add("b", "test.sink");
    ASSERT_TRUE(graph.TryConnect("a", "out", "b", "json", 4, "c1"));
    EXPECT_EQ(graph.Connections().at("c1").Capacity, 4);
    // b.text is free and accepts the connection, so the id is the only thing wrong. An id of
    // nothing but blanks counts as empty.
    EXPECT_EQ(graph.TryConnect("a", "out", "b", "text", std::nullopt, " ").error(),
              "connection id must be non-empty.");
    EXPECT_EQ(graph.TryConnect("a", "out", "b", "text", std::nullopt, "c1").error(),
              "duplicate connection id 'c1'.");
    // The loading door checks the id before the endpoints; the editing door the other way round.
    EXPECT_EQ(graph.LoadConnection("c1", "a", "out", "zz", "json", std::nullopt).error().Message(),
              "Flow format error: duplicate connection id 'c1'.");
    // The same two errors as in the LoadConnection call above, with the other one reported. The
    // message keeps '(new)' even though an id was passed.
    EXPECT_EQ(graph.TryConnect("a", "out", "zz", "json", std::nullopt, "c1").error(),
              "connection '(new)': endpoint node not found ('a' -> 'zz').");
    EXPECT_EQ(graph.LoadConnection("", "a", "out", "b", "json", std::nullopt).error().Message(),
              "Flow format error: connection id must be non-empty.");
    // Loading names the connection by its given id, 'c2', where editing would write '(new)'.
    EXPECT_EQ(
        graph.LoadConnection("c2", "a", "out", "b", "json", std::nullopt).error().Message(),
        "Flow format error: connection 'c2': input 'b.json' already has an inbound connection.");
    const auto loaded = graph.LoadConnection("c2", "a", "out", "b", "text", 2);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(*loaded, (ConnectionModel{"c2", "a", "out", "b", "text", 2}));
    EXPECT_TRUE(graph.RemoveConnection("c2"));
    // Removing an id that is no longer there reports false and is not an error.
    EXPECT_FALSE(graph.RemoveConnection("c2"));
    // A removed connection frees its input and no longer counts toward a cycle.
    EXPECT_EQ(graph.ValidateConnection("a", "out", "b", "text"), ConnectionValidation::Valid);
    // c1 still links a to b, so b -> a would close a ring. Once c1 is gone the same question is
    // answered with Valid.
    EXPECT_EQ(graph.ValidateConnection("b", "out", "a", "json"), ConnectionValidation::Cycle);
    EXPECT_TRUE(graph.RemoveConnection("c1"));
    EXPECT_EQ(graph.ValidateConnection("b", "out", "a", "json"), ConnectionValidation::Valid);
    EXPECT_EQ(graph.ValidateConnection("a", "out", "b", "json"), ConnectionValidation::Valid);
}

// Set both errors or neither: the loop branches on add_error alone and then dereferences
// load_error.
struct IdRow {
    std::string id;
    std::optional<std::string> add_error;   // AddNode
    std::optional<std::string> load_error;  // LoadNode, after the prefix
};

TEST_F(GraphModelTest, NodeIdsThroughBothDoors) {
    add("taken", "test.sink");
    // The reserved names match exactly and by case, so 'Var', 'variable' and 'secrets' are
    // accepted. The two doors word the reserved-name message differently, which is why each has
    // its own column.
    const std::vector<IdRow> rows{
        {"var", "node id 'var' is reserved (collides with the {{var.\u2026}} template namespace).",
         "node id 'var' is reserved (it collides with the {{var.\u2026}} template namespace)."},
        {"secret",
         "node id 'secret' is reserved (collides with the {{secret.\u2026}} template namespace).",
         "node id 'secret' is reserved (it collides with the {{secret.\u2026}} template "
         "namespace)."},
        {"", "node id must be non-empty.", "node id must be non-empty."},
        {" \t", "node id must be non-empty.", "node id must be non-empty."},
        {"taken", "duplicate node id 'taken'.", "duplicate node id 'taken'."},
        {"Var", std::nullopt, std::nullopt},
        {"variable", std::nullopt, std::nullopt},
        {"secrets", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // A new pair for each row keeps the node counts independent of earlier rows: one node
        // after a refusal, two after a success. Each model holds "taken" beforehand so that the
        // duplicate row has something to collide with.
        GraphModel editing(testing::fixture_registry());
        GraphModel loading(testing::fixture_registry());
        ASSERT_TRUE(editing.AddNode("test.sink", 0, 0, "taken"));
        ASSERT_TRUE(loading.AddNode("test.sink", 0, 0, "taken"));
        const auto added = editing.AddNode("test.sink", 0, 0, row.id);
        const auto loaded = loading.LoadNode(row.id, "test.sink", 0, 0, {});
        if (row.add_error) {
            ASSERT_FALSE(added) << row.id;
            // The same bad id is an InvalidArgument when editing and a FlowFormatException when
            // loading. Callers that tell the alternatives apart rely on this.
            ASSERT_TRUE(std::holds_alternative<InvalidArgument>(added.error())) << row.id;
            EXPECT_EQ(MessageOf(added.error()), *row.add_error);
            ASSERT_FALSE(loaded) << row.id;
            ASSERT_TRUE(std::holds_alternative<FlowFormatException>(loaded.error())) << row.id;
            EXPECT_EQ(MessageOf(loaded.error()), "Flow format error: " + *row.load_error);
            EXPECT_EQ(editing.Nodes().size(), 1u);
            EXPECT_EQ(loading.Nodes().size(), 1u);
        } else {
            EXPECT_TRUE(added) << row.id;
            EXPECT_TRUE(loaded) << row.id;
            EXPECT_EQ(editing.Nodes().size(), 2u);
            EXPECT_EQ(loading.Nodes().size(), 2u);
        }
    }
}

TEST_F(GraphModelTest, UnknownTypesPassThroughBothDoors) {
    const auto added = graph.AddNode("nope", 0, 0);
    ASSERT_FALSE(added);
    // An unknown type keeps its own error alternative at either door instead of turning into the
    // door's usual one. std::get throws on any other alternative, which also fails the test.
    EXPECT_EQ(std::get<UnknownNodeTypeException>(added.error()).TypeId(), "nope");
    const auto loaded = graph.LoadNode("a", "nope", 0, 0, {});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(std::get<UnknownNodeTypeException>(loaded.error()).TypeId(), "nope");
    EXPECT_TRUE(graph.Nodes().empty());
}

TEST_F(GraphModelTest, SingleEntryAndResultOnTheEditingDoorOnly) {
    ASSERT_TRUE(graph.AddNode("flow.input", 0, 0));
    ASSERT_TRUE(graph.AddNode("flow.result", 0, 0));
    const auto entry = graph.AddNode("flow.input", 0, 0);
    ASSERT_FALSE(entry);
    EXPECT_EQ(MessageOf(entry.error()), "a flow can contain at most one flow input.");
    const auto result = graph.AddNode("flow.result", 0, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(MessageOf(result.error()), "a flow can contain at most one flow result.");
    EXPECT_EQ(graph.Nodes().size(), 2u);

    // Loading accepts a second flow input, so code that works on a loaded graph cannot count on
    // there being at most one.
    GraphModel loaded(testing::fixture_registry());
    EXPECT_TRUE(loaded.LoadNode("in1", "flow.input", 0, 0, {}));
    EXPECT_TRUE(loaded.LoadNode("in2", "flow.input", 0, 0, {}));
}

TEST_F(GraphModelTest, ParametersStartFromTheDefaults) {
    const auto node = graph.AddNode("test.sink", 12.5, -3);
    ASSERT_TRUE(node);
    EXPECT_EQ((*node)->Parameters(), (ParameterMap{{"template", std::nullopt}, {"mode", "a"}}));
    EXPECT_EQ((*node)->X(), 12.5);
    EXPECT_EQ((*node)->Y(), -3);
    EXPECT_EQ((*node)->Inputs(), testing::SinkNode::inputs());

    // A parameter listed with a null value overrides the default: mode ends up null, not "a".
    const std::vector<GraphModel::ParameterEntry> entries{{"mode", std::nullopt},
                                                          {"template", "{{a.b}}"}};
    ASSERT_TRUE(graph.LoadNode("l", "test.sink", 0, 0, entries));
    EXPECT_EQ(graph.Node("l")->Parameters(),
              (ParameterMap{{"template", "{{a.b}}"}, {"mode", std::nullopt}}));

    // The first entry is valid and the second is not. The refusal covers the whole node, so "m" is
    // absent afterwards and not left half filled.
    const std::vector<GraphModel::ParameterEntry> bad{{"mode", "b"}, {"colour", "red"}};
    const auto refused = graph.LoadNode("m", "test.sink", 0, 0, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(MessageOf(refused.error()),
              "Flow format error: node 'm' (test.sink): unknown parameter 'colour'.");
    EXPECT_EQ(graph.Node("m"), nullptr);

    NodeModel& n = **node;
    // An unknown name is refused without adding a key, so the map keeps its two entries. The
    // message gives the node's type, not its id.
    const auto set = n.SetParameter("colour", "red");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().Message, "Node 'test.sink' has no parameter 'colour'.");
    EXPECT_EQ(set.error().ParamName, "name");
    EXPECT_EQ(n.Parameters().size(), 2u);
    EXPECT_FALSE(n.Parameters().contains("colour"));
    ASSERT_TRUE(n.SetParameter("mode", std::nullopt));
    EXPECT_EQ(n.Parameters().at("mode"), std::nullopt);
}

TEST_F(GraphModelTest, RemoveAndReconcile) {
    add("src", "test.source");
    add("cat", "test.concat");
    add("sink", "test.sink");
    ASSERT_TRUE(graph.Node("cat")->SetParameter("count", "3"));
    // The result lists the connections that were dropped. Nothing is connected yet, so growing to
    // three inputs returns an empty list.
    EXPECT_TRUE(graph.ReconcileInputs("cat").empty());
    EXPECT_EQ(graph.Node("cat")->Inputs()->size(), 3u);
    for (const char* in : {"in1", "in2", "in3"}) connect("src", "text", "cat", in);
    connect("cat", "out", "sink", "text");

    ASSERT_TRUE(graph.Node("cat")->SetParameter("count", "2"));
    // Shrinking from three inputs to two drops just the connection into in3. Those into in1 and
    // in2 and the one from cat to sink stay, which makes three.
    const auto removed = graph.ReconcileInputs("cat");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].ToPort, "in3");
    EXPECT_EQ(graph.Connections().size(), 3u);
    EXPECT_EQ(graph.ValidateConnection("src", "text", "cat", "in2"),
              ConnectionValidation::InputOccupied);
    // This attempt would also close a ring through cat -> sink; the occupied input is reported
    // first.
    EXPECT_EQ(graph.ValidateConnection("sink", "out", "cat", "in2"),
              ConnectionValidation::InputOccupied);
    EXPECT_TRUE(graph.CreatesCycle("sink", "cat"));
    EXPECT_TRUE(graph.ReconcileOutputs("cat").empty());
    // An unknown node id gives an empty list, not an error.
    EXPECT_TRUE(graph.ReconcileInputs("nope").empty());

    auto gone = graph.RemoveNode("cat");
    // Inbound and outbound connections go together with the node: in1, in2 and the one to sink.
    EXPECT_EQ(gone.size(), 3u);
    EXPECT_TRUE(graph.Connections().empty());
    // A node added again under the old id must not inherit the old links, neither in the cycle
    // search nor in the record of occupied inputs.
    add("cat", "test.concat");
    EXPECT_FALSE(graph.CreatesCycle("sink", "cat"));
    EXPECT_EQ(graph.ValidateConnection("src", "text", "cat", "in1"), ConnectionValidation::Valid);
    EXPECT_TRUE(graph.RemoveNode("cat").empty());
}

TEST(Ulid, EncodesAndMakesIds) {
    std::array<std::uint8_t, 16> bytes{};
    // 26 characters of five bits hold 130 bits, two more than 16 bytes have, so the first
    // character carries only three. All bits set therefore gives a leading 7 followed by 25 times
    // Z.
    EXPECT_EQ(Ulid::Encode(bytes), std::string(26, '0'));
    bytes.fill(0xFF);
    EXPECT_EQ(Ulid::Encode(bytes), "7" + std::string(25, 'Z'));
    bytes = {0x01, 0x8C, 0x9A, 0x2B, 0x3C, 0x4D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1F};
    // Two padding bits and the 48 bits of the first six bytes fill ten characters exactly, so the
    // remaining bytes have no influence on them.
    EXPECT_EQ(Ulid::Encode(bytes).substr(0, 10), "01HJD2PF2D");  // the time part
    // The last character holds the lowest five bits of the last byte; all five set is 31, the
    // final symbol of the alphabet.
    EXPECT_EQ(Ulid::Encode(bytes).back(), 'Z');

    GraphModel graph(testing::fixture_registry());
    const auto a = graph.AddNode("test.sink", 0, 0).value();
    const auto b = graph.AddNode("test.sink", 0, 0).value();
    const auto c = graph.TryConnect(a->Id(), "out", b->Id(), "json").value();
    for (const std::string& id : {a->Id(), b->Id(), c.Id}) {
        EXPECT_EQ(id.size(), 28u) << id;
        EXPECT_TRUE(id[2] >= '0' && id[2] <= '7') << id;
        // The search starts at 2 to pass over the lowercase prefix. The alphabet has no I, L, O or
        // U.
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ", 2), std::string::npos)
            << id;
    }
    EXPECT_TRUE(a->Id().starts_with("n_"));
    EXPECT_TRUE(c.Id.starts_with("c_"));
    EXPECT_NE(a->Id(), b->Id());
}

}  // namespace
}  // namespace brelk::core
