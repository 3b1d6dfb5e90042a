#include "brelk/flow_engine/graph.hpp"

#include <gtest/gtest.h>

namespace brelk::flow {
namespace {

struct NodeSpec {
    std::string id;
    std::string type;
    std::optional<ParameterMap> parameters;
};

struct ConnSpec {
    std::string id, from, from_port, to, to_port;
};

// Adds nodes then connections; returns the first refusal's message, or "" when all pass.
std::string assemble(GraphModel& g, const std::vector<NodeSpec>& nodes,
                     const std::vector<ConnSpec>& conns) {
    for (const auto& n : nodes) {
        if (auto ok = g.add_node(n.id, n.type, n.parameters, std::nullopt); !ok)
            return ok.error().message;
    }
    for (const auto& c : conns) {
        if (auto ok = g.add_connection(c.id, c.from, c.from_port, c.to, c.to_port, std::nullopt);
            !ok) {
            return ok.error().message;
        }
    }
    return "";
}

TEST(GraphNodes, RefusesWithEachMessageInCheckOrder) {
    struct Case {
        std::vector<NodeSpec> nodes;
        std::string message;
    };
    const std::vector<Case> cases{
        {{{"   ", "", {}}}, "a node is missing 'id'."},
        {{{"\xC2\xA0\u3000", "delay", {}}}, "a node is missing 'id'."},
        {{{"\n\x0B", "delay", {}}}, "a node is missing 'id'."},
        {{{"a", " \t", {}}}, "node 'a' is missing 'typeId'."},
        {{{"a", "\u2003", {}}}, "node 'a' is missing 'typeId'."},
        {{{"\xC2\xA0"
           "a",
           "\x7F",
           {}}},
         "node '\xC2\xA0"
         "a': unknown node type '\x7F'."},
        {{{"var", " text.format", {}}}, "node 'var': unknown node type ' text.format'."},
        {{{"a", "trigger.timer", {}}},
         "node 'a' uses trigger source 'trigger.timer' \u2014 persistent triggers require the "
         "Brelk Runtime; this "
         "build runs one-shot flows only."},
        {{{"a", "git.trigger", {}}},
         "node 'a' uses trigger source 'git.trigger' \u2014 persistent triggers require the Brelk "
         "Runtime; this "
         "build runs one-shot flows only."},
        {{{"a", "trigger.other", {}}}, "node 'a': unknown node type 'trigger.other'."},
        {{{"var", "delay", {}}},
         "node id 'var' is reserved (it collides with the {{var.\u2026}} template namespace)."},
        {{{"secret", "delay", {}}},
         "node id 'secret' is reserved (it collides with the {{secret.\u2026}} template "
         "namespace)."},
        {{{"a", "delay", {}}, {"a", "text.concat", {}}}, "duplicate node id 'a'."},
        {{{"p", "output.preview", ParameterMap{{"x", "1"}}}},
         "node 'p' (output.preview): unknown parameter 'x'."},
        {{{"d", "delay", ParameterMap{{"duration", "2s"}, {"b", "1"}, {"a", "1"}}}},
         "node 'd' (delay): unknown parameter 'a'."},
        {{{"Var", "delay", {}},
          {"secrets", "delay", {}},
          {" a ", "delay", {}},
          {"a", "delay", {}},
          {"p", "output.preview", ParameterMap{}}},
         ""},
    };
    for (const auto& c : cases) {
        GraphModel g;
        EXPECT_EQ(assemble(g, c.nodes, {}), c.message);
    }
}

TEST(GraphNodes, MergesDefaultsWithGivenValuesAndComputesPorts) {
    GraphModel g;
    ASSERT_TRUE(g.add_node(" a ", "text.format",
                           ParameterMap{{"inputCount", "3"}, {"template", std::nullopt}},
                           Position{1.5, -2}));
    ASSERT_TRUE(g.add_node("v", "input.value", std::nullopt, std::nullopt));
    const NodeModel* a = g.node(" a ");
    ASSERT_TRUE(a);
    EXPECT_EQ(g.node("a"), nullptr);
    EXPECT_EQ(a->parameters, (ParameterMap{{"inputCount", "3"},
                                           {"optionalInputs", "false"},
                                           {"placeholder", ""},
                                           {"template", std::nullopt}}));
    EXPECT_EQ(a->inputs.size(), 3u);
    EXPECT_EQ(a->outputs.at(0).Name, "result");
    EXPECT_EQ(a->position, (Position{1.5, -2}));
    EXPECT_EQ(g.node("v")->parameters,
              (ParameterMap{{"label", std::nullopt}, {"value", std::nullopt}}));
    EXPECT_EQ(g.node("v")->position, (Position{0, 0}));
    // A refused node leaves the graph as it was.
    const auto before = g;
    EXPECT_FALSE(g.add_node("v", "delay", std::nullopt, std::nullopt));
    EXPECT_EQ(g, before);
}

const std::vector<NodeSpec> kNodes{
    {"v", "input.value", {}},  // out value:text
    {"t", "text.concat", {}},  // in a,b:text; out result:text
    {"j", "json.text", {}},    // in in:json; out result:text
    {"d", "delay", {}},        // in in:json; out out:json
    {"r", "file.read", {}},    // in path:text?; out content:text
    {"fi", "flow.input", ParameterMap{{"artifacts", "p:path\nj"}}},
    {"w", "file.write", {}},  // in content:text, path:text?
    {"loop", "control.loop", {}},
    {"d2", "delay", {}},
    {"res", "flow.result", ParameterMap{{"fields", "p:path"}}},
};

TEST(GraphConnections, RefusesWithEachMessageInCheckOrder) {
    struct Case {
        std::vector<ConnSpec> conns;
        std::string message;
    };
    const std::vector<Case> cases{
        {{{" ", " ", "", "", ""}}, "a connection is missing 'id'."},
        {{{"c", "v", "value", " ", "a"}}, "connection 'c' is missing an endpoint field."},
        {{{"\u3000", "v", "value", "t", "a"}}, "a connection is missing 'id'."},
        {{{"c", "v", "value", "t", "\xC2\x85"}}, "connection 'c' is missing an endpoint field."},
        {{{"c", "\r", "value", "t", "a"}}, "connection 'c' is missing an endpoint field."},
        {{{"c", "v", "\xE2\x80\xA8", "t", "a"}}, "connection 'c' is missing an endpoint field."},
        {{{"c", "v", "value", "t", "a"}, {"c", "v", "value", "t", "b"}},
         "duplicate connection id 'c'."},
        {{{"c", "v", "nope", "zz", "nope"}},
         "connection 'c': endpoint node not found ('v' -> 'zz')."},
        {{{"c", "v", "nope", "t", "a"}},
         "connection 'c': port not found (output 'nope' on 'v', input 'a' on 't')."},
        {{{"c", "v", "value", "t", "in"}},
         "connection 'c': port not found (output 'value' on 'v', input 'in' on 't')."},
        {{{"c", "fi", "p", "t", "a"}},
         "connection 'c': incompatible port kinds ('fi.p' -> 't.a')."},
        {{{"c", "d", "out", "res", "p"}},
         "connection 'c': incompatible port kinds ('d.out' -> 'res.p')."},
        {{{"c", "loop", "loop", "loop", "feedback"}}, "connection 'c': self-loop on node 'loop'."},
        {{{"c1", "v", "value", "t", "a"}, {"c2", "r", "content", "t", "a"}},
         "connection 'c2': input 't.a' already has an inbound connection."},
        {{{"c1", "d", "out", "loop", "feedback"}, {"c2", "d2", "out", "loop", "feedback"}},
         "connection 'c2': input 'loop.feedback' already has an inbound connection."},
        {{{"c1", "d", "out", "d2", "in"}, {"c2", "d2", "out", "d", "in"}},
         "connection 'c2': would create a cycle ('d2' -> 'd')."},
        // Accepted: json into text, text into json, fan-out, a cycle closed through a loop-back
        // input.
        {{{"c1", "fi", "j", "t", "a"},
          {"c2", "v", "value", "j", "in"},
          {"c3", "v", "value", "t", "b"},
          {"c4", "loop", "loop", "d", "in"},
          {"c5", "d", "out", "loop", "feedback"},
          {"c6", "d", "out", "d2", "in"},
          {"c7", "d2", "out", "w", "path"},
          {"c8", "fi", "p", "res", "p"}},
         ""},
    };
    for (const auto& c : cases) {
        GraphModel g;
        EXPECT_EQ(assemble(g, kNodes, c.conns), c.message)
            << (c.conns.empty() ? "" : c.conns.back().id);
    }
}

TEST(GraphConnections, TheCycleWalkDoesNotFollowLoopBackConnections) {
    GraphModel g;
    // loop -> t -> loop.feedback closes a cycle only through the loop-back input, so a later
    // loop -> t connection is no cycle: the walk from t does not cross into loop.
    ASSERT_EQ(assemble(g, {{"loop", "control.loop", {}}, {"t", "text.concat", {}}},
                       {{"c1", "loop", "loop", "t", "a"},
                        {"c2", "t", "result", "loop", "feedback"},
                        {"c3", "loop", "done", "t", "b"}}),
              "");
    EXPECT_EQ(g.connections().size(), 3u);
    // Into a plain input the same shape is a cycle.
    GraphModel plain;
    EXPECT_EQ(assemble(plain, {{"d", "delay", {}}, {"t", "text.concat", {}}},
                       {{"c1", "d", "out", "t", "a"}, {"c2", "t", "result", "d", "in"}}),
              "connection 'c2': would create a cycle ('t' -> 'd').");
    // A refused connection leaves the graph as it was.
    const auto before = g;
    EXPECT_FALSE(g.add_connection("c4", "loop", "done", "t", "b", 3));
    EXPECT_EQ(g, before);
}

// A copy, a copy assigned over another graph and a moved graph look nodes up and refuse
// connections as the graph they came from: fed inputs, cycles, ids; the moved-from graph is
// empty and takes new nodes.
TEST(GraphConnections, CopiesAndMovesKeepTheirChecks) {
    GraphModel source;
    ASSERT_EQ(assemble(source, kNodes,
                       {{"c1", "v", "value", "t", "a"},
                        {"c2", "d", "out", "d2", "in"},
                        {"c3", "loop", "loop", "d", "in"}}),
              "");
    GraphModel assigned;
    ASSERT_TRUE(assigned.add_node("other", "delay", std::nullopt, std::nullopt));
    assigned = source;
    GraphModel moved_from = source;
    GraphModel moved(std::move(moved_from));
    GraphModel move_assigned;
    GraphModel moved_again = source;
    move_assigned = std::move(moved_again);
    const auto& original = source.nodes();
    const std::size_t connections = source.connections().size();

    struct Attempt {
        ConnSpec conn;
        std::string message;
    };
    const std::vector<Attempt> attempts{
        {{"c1", "r", "content", "w", "content"}, "duplicate connection id 'c1'."},
        {{"x", "r", "content", "t", "a"},
         "connection 'x': input 't.a' already has an inbound connection."},
        {{"x", "d2", "out", "loop", "in"},
         "connection 'x': would create a cycle ('d2' -> 'loop')."},
        {{"x", "other", "out", "d", "in"},
         "connection 'x': endpoint node not found ('other' -> 'd')."},
        {{"x", "d2", "out", "loop", "feedback"}, ""},
    };
    for (GraphModel* g : {&assigned, &moved, &move_assigned, &source}) {
        EXPECT_EQ(g->nodes(), original);
        EXPECT_EQ(g->connections().size(), connections);
        ASSERT_NE(g->node("loop"), nullptr);
        EXPECT_EQ(g->node("loop"), &g->nodes().at("loop"));
        EXPECT_TRUE(g->set_position("t", Position{3, 4}));
        EXPECT_EQ(g->node("t")->position, (Position{3, 4}));
        for (const Attempt& a : attempts) {
            const auto ok = g->add_connection(a.conn.id, a.conn.from, a.conn.from_port, a.conn.to,
                                              a.conn.to_port, std::nullopt);
            EXPECT_EQ(ok ? std::string() : ok.error().message, a.message) << a.conn.id;
        }
    }
    EXPECT_TRUE(moved_from.nodes().empty());
    EXPECT_EQ(moved_from.node("v"), nullptr);
    EXPECT_EQ(assemble(moved_from, {{"v", "input.value", {}}, {"j", "json.text", {}}},
                       {{"c1", "v", "value", "j", "in"}}),
              "");
}

// Past the first 64 inputs of a node, a fed input is still refused a second connection.
TEST(GraphConnections, ANodeWithManyInputsRefusesEachOneFedTwice) {
    std::string fields;
    for (int i = 0; i < 80; ++i) fields += "f" + std::to_string(i) + "\n";
    GraphModel g;
    ASSERT_EQ(assemble(g,
                       {{"v", "input.value", {}},
                        {"w", "input.value", {}},
                        {"res", "flow.result", ParameterMap{{"fields", fields}}}},
                       {}),
              "");
    ASSERT_EQ(g.node("res")->inputs.size(), 80u);
    for (int i : {0, 63, 64, 79}) {
        const std::string port = "f" + std::to_string(i);
        ASSERT_TRUE(g.add_connection("a" + port, "v", "value", "res", port, std::nullopt)) << port;
        const auto again = g.add_connection("b" + port, "w", "value", "res", port, std::nullopt);
        ASSERT_FALSE(again) << port;
        EXPECT_EQ(again.error().message, "connection 'b" + port + "': input 'res." + port +
                                             "' already has an inbound connection.");
    }
    EXPECT_TRUE(g.add_connection("b65", "w", "value", "res", "f65", std::nullopt));
    const GraphModel copy = g;
    GraphModel again = copy;
    const auto fed = again.add_connection("c79", "w", "value", "res", "f79", std::nullopt);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().message,
              "connection 'c79': input 'res.f79' already has an inbound connection.");
}

TEST(GraphConnections, ALongChainFindsTheCycleWithoutRecursion) {
    GraphModel g;
    constexpr int n = 20000;
    const auto id = [](int i) { return "n" + std::to_string(i); };
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(g.add_node(id(i), "text.concat", std::nullopt, std::nullopt));
    for (int i = 0; i + 1 < n; ++i) {
        ASSERT_TRUE(g.add_connection("c" + std::to_string(i), id(i), "result", id(i + 1), "a",
                                     std::nullopt));
    }
    const auto closing = g.add_connection("back", id(n - 1), "result", id(0), "b", std::nullopt);
    ASSERT_FALSE(closing);
    EXPECT_EQ(closing.error().message,
              "connection 'back': would create a cycle ('n19999' -> 'n0').");
}

}  // namespace
}  // namespace brelk::flow
