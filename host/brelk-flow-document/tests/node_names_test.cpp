#include "brelk/flow_engine/node_names.hpp"

#include <gtest/gtest.h>

namespace brelk::flow {
namespace {

TEST(NodeNames, LabelTitleAndNumbersInCanvasOrder) {
    struct Case {
        const char* what;
        std::vector<NodeNaming> nodes;
        NodeNames names;
    };
    const std::vector<Case> cases{
        {"one node of a kind is its kind's title",
         {{"sh", "shell.run", std::nullopt}, {"p", "output.preview", std::nullopt}},
         {{"sh", "Run Shell Command"}, {"p", "Preview"}}},
        {"two of a kind are numbered by id, whatever order they come in",
         {{"n_01MAZK", "shell.run", std::nullopt},
          {"n_01MAZJ", "shell.run", std::nullopt},
          {"p", "output.preview", std::nullopt}},
         {{"n_01MAZJ", "Run Shell Command 1"},
          {"n_01MAZK", "Run Shell Command 2"},
          {"p", "Preview"}}},
        {"a label names its node, trimmed; a blank one does not",
         {{"a", "input.value", std::string("  Question ")},
          {"b", "input.value", std::string(" \t")},
          {"c", "input.value", std::nullopt}},
         {{"a", "Question"}, {"b", "Value 1"}, {"c", "Value 2"}}},
        {"two nodes labelled alike are numbered too",
         {{"x", "input.manual", std::string("Name")}, {"y", "input.value", std::string("Name")}},
         {{"x", "Name 1"}, {"y", "Name 2"}}},
        {"a label that is another kind's title shares its numbers",
         {{"a", "input.value", std::string("Preview")}, {"b", "output.preview", std::nullopt}},
         {{"a", "Preview 1"}, {"b", "Preview 2"}}},
        {"an unknown kind is called by its id", {{"q", "no.such", std::nullopt}}, {{"q", "q"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(node_names(c.nodes), c.names) << c.what;
}

TEST(NodeNames, GraphReadsTheLabelParameter) {
    GraphModel graph;
    ASSERT_TRUE(graph.add_node("b", "input.value", ParameterMap{{"label", "Topic"}}, std::nullopt));
    ASSERT_TRUE(graph.add_node("a", "shell.run", std::nullopt, std::nullopt));
    ASSERT_TRUE(graph.add_node("c", "shell.run", std::nullopt, std::nullopt));
    EXPECT_EQ(
        node_names(graph),
        (NodeNames{{"a", "Run Shell Command 1"}, {"b", "Topic"}, {"c", "Run Shell Command 2"}}));
    EXPECT_EQ(node_name(node_names(graph), "c"), "Run Shell Command 2");
    EXPECT_EQ(node_name(node_names(graph), "gone"), "gone");
}

TEST(NodeNames, NamedResultRekeysNodePortKeysOnly) {
    const NodeNames names{{"n_1", "Run Shell Command 1"}, {"a.b", "Dotted"}, {"p", "Preview"}};
    struct Case {
        const char* what;
        nlohmann::json result;
        nlohmann::json named;
    };
    const std::vector<Case> cases{
        {"node.port keys take the node's name",
         {{"n_1.stdout", "hi"}, {"n_1.exitCode", 0}, {"p.value", "x"}},
         {{"Run Shell Command 1.stdout", "hi"},
          {"Run Shell Command 1.exitCode", 0},
          {"Preview.value", "x"}}},
        {"a node id with a dot", {{"a.b.text", 1}}, {{"Dotted.text", 1}}},
        {"port keys of a single node stay",
         {{"stdout", "hi"}, {"pass", true}},
         {{"stdout", "hi"}, {"pass", true}}},
        {"keys naming no node stay", {{"zz.out", 1}, {".x", 2}}, {{"zz.out", 1}, {".x", 2}}},
        {"a value that is no object stays", "HOOK_PASS", "HOOK_PASS"},
    };
    for (const Case& c : cases) EXPECT_EQ(named_result(c.result, names), c.named) << c.what;
}

TEST(NodeNames, OpenEndsWithAndWithoutPreviews) {
    GraphModel graph;
    ASSERT_TRUE(graph.add_node("a", "input.value", std::nullopt, std::nullopt));
    ASSERT_TRUE(graph.add_node("b", "output.preview", std::nullopt, std::nullopt));
    ASSERT_TRUE(graph.add_node("c", "shell.run", std::nullopt, std::nullopt));
    ASSERT_TRUE(graph.add_node("d", "shell.run", std::nullopt, std::nullopt));
    ASSERT_TRUE(graph.add_connection("c1", "a", "value", "b", "value", std::nullopt));
    ASSERT_TRUE(graph.add_connection("c2", "c", "stdout", "d", "stdin", std::nullopt));
    EXPECT_EQ(open_ends(graph, true), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(open_ends(graph, false), (std::vector<std::string>{"d"}));
}

}  // namespace
}  // namespace brelk::flow
