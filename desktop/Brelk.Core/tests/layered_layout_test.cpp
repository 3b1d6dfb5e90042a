/*
 * Checks the positions LayeredLayout computes, the edges it can work from and the options that
 * steer it. A Case describes a small graph, lay_out builds it in a GraphModel and runs Compute,
 * and the tests compare exact coordinates. Links come from connections and from "template"
 * parameters that mention another node, so a case can form a cycle that TryConnect would refuse.
 */
#include "brelk/core/layered_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixture_nodes.hpp"

namespace brelk::core {
namespace {

struct Link {
    // An input takes one connection only, so a second link into the same node has to name another
    // port, as the fan-in case does with "text".
    std::string from, to, to_port = "json";
};

struct Case {
    std::string name;
    std::vector<std::string> nodes;  // test.sink nodes
    std::vector<Link> links;
    std::map<std::string, std::string> templates;  // node -> its "template" parameter
    std::optional<LayoutOptions> options;
    std::map<std::string, LayoutPoint> expected;
};

LayoutPositions lay_out(const Case& c, const NodeSizeFunction& size = {}) {
    // The checks in here are EXPECT and not ASSERT because ASSERT needs a function returning void.
    // With no size function given, Compute receives an empty one and uses its own default size.
    GraphModel graph(testing::fixture_registry());
    for (const auto& id : c.nodes) {
        EXPECT_TRUE(graph.AddNode("test.sink", 0, 0, id)) << id;
        if (const auto it = c.templates.find(id); it != c.templates.end()) {
            EXPECT_TRUE(graph.Node(id)->SetParameter("template", it->second));
        }
    }
    for (const auto& l : c.links) {
        const auto ok = graph.TryConnect(l.from, "out", l.to, l.to_port);
        EXPECT_TRUE(ok) << c.name << ": " << ok.error();
    }
    return LayeredLayout::Compute(graph, size, c.options);
}

TEST(LayeredLayout, PlacesTheCasesOfTheDefaults) {
    LayoutOptions no_sweeps;
    no_sweeps.CrossingSweeps = 0;
    // The numbers follow from a default node of 160 by 80 and the default gaps. The next column is
    // 160 + 80 = 240 further right (80, 320, 560), the next row 80 + 28 = 108 lower (80, 188,
    // 296), and a separate part starts 80 + 120 = 200 below the last node (296 to 496). A shorter
    // column is centred: in the fan-in, c sits at 134, midway between 80 and 188. Nodes in a
    // cycle, and those behind it, stay in the first column.
    const std::vector<Case> cases{
        {"empty", {}, {}, {}, {}, {}},
        {"one node", {"a"}, {}, {}, {}, {{"a", {80, 80}}}},
        {"chain",
         {"a", "b", "c"},
         {{"a", "b"}, {"b", "c"}},
         {},
         {},
         {{"a", {80, 80}}, {"b", {320, 80}}, {"c", {560, 80}}}},
        {"fan-in",
         {"a", "b", "c"},
         {{"a", "c", "text"}, {"b", "c", "json"}},
         {},
         {},
         {{"a", {80, 80}}, {"b", {80, 188}}, {"c", {320, 134}}}},
        {"two parts",
         {"c", "b", "a"},
         {{"a", "b"}},
         {},
         {},
         {{"a", {80, 80}}, {"b", {320, 80}}, {"c", {80, 280}}}},
        {"template",
         {"a", "b"},
         {},
         {{"b", "x {{a.out}} y"}},
         {},
         {{"a", {80, 80}}, {"b", {320, 80}}}},
        {"back edge",
         {"a", "b"},
         {{"a", "b"}, {"b", "a", "loop"}},
         {},
         {},
         {{"a", {80, 80}}, {"b", {320, 80}}}},
        {"mutual",
         {"a", "b"},
         {},
         {{"a", "{{b.out}}"}, {"b", "{{a.out}}"}},
         {},
         {{"a", {80, 80}}, {"b", {80, 188}}}},
        {"behind a cycle",
         {"a", "b", "c", "d"},
         {{"b", "c"}},
         {{"a", "{{b.out}}"}, {"b", "{{a.out}}"}},
         {},
         {{"a", {80, 80}}, {"b", {80, 188}}, {"c", {80, 296}}, {"d", {80, 496}}}},
        // z hangs under a alone, y under a and b: the sweeps put z above y; without them the
        // column keeps id order.
        {"sweeps",
         {"a", "b", "y", "z"},
         {{"a", "z"}, {"a", "y", "text"}, {"b", "y"}},
         {},
         {},
         {{"a", {80, 80}}, {"b", {80, 188}}, {"z", {320, 80}}, {"y", {320, 188}}}},
        {"no sweeps",
         {"a", "b", "y", "z"},
         {{"a", "z"}, {"a", "y", "text"}, {"b", "y"}},
         {},
         no_sweeps,
         {{"a", {80, 80}}, {"b", {80, 188}}, {"y", {320, 80}}, {"z", {320, 188}}}},
    };
    for (const auto& c : cases) {
        const auto at = lay_out(c);
        // Equal sizes plus a lookup of each expected id rule out both missing and surplus nodes.
        ASSERT_EQ(at.size(), c.expected.size()) << c.name;
        for (const auto& [id, point] : c.expected) {
            ASSERT_TRUE(at.contains(id)) << c.name << " " << id;
            EXPECT_EQ(at.at(id), point)
                << c.name << " " << id << ": (" << at.at(id).X << ", " << at.at(id).Y << ")";
        }
    }
}

TEST(LayeredLayout, ColumnsStartAfterTheWidestNode) {
    const Case c{"widths", {"a", "b", "c"}, {{"a", "c", "text"}, {"b", "c", "json"}}, {}, {}, {}};
    const auto at = lay_out(c, [](const NodeModel& n) {
        return n.Id() == "b" ? NodeSize{300, 40} : NodeSize{100, 80};
    });
    EXPECT_EQ(at.at("a"), (LayoutPoint{80, 80}));
    EXPECT_EQ(at.at("b"), (LayoutPoint{80, 188}));
    // b is the widest in the first column, so c starts at 80 + 300 + 80 = 460. That column is 80 +
    // 28 + 40 = 148 high and c is 80, which leaves 68 to split: c sits 34 lower, at 114.
    EXPECT_EQ(at.at("c"), (LayoutPoint{80 + 300 + 80, 80 + (80 + 28 + 40 - 80) / 2.0}));
}

TEST(LayoutEdges, ForwardSkipsBackEdgesRepeatsAndStrangers) {
    GraphModel graph(testing::fixture_registry());
    for (const char* id : {"b", "a", "c"}) ASSERT_TRUE(graph.AddNode("test.sink", 0, 0, id));
    ASSERT_TRUE(graph.TryConnect("a", "out", "b", "json"));
    ASSERT_TRUE(graph.TryConnect("b", "out", "a", "loop"));
    // a.x and a.y collapse into one edge a -> c. The node's reference to itself, the unknown node
    // ghost and the var namespace give none.
    ASSERT_TRUE(graph.Node("c")->SetParameter(
        "template", "{{a.x}} {{a.y}} {{c.self}} {{ghost.out}} {{var.v}}"));
    // Repeats the connection a -> b, which must still be listed once.
    ASSERT_TRUE(graph.Node("b")->SetParameter("template", "{{a.out}}"));
    EXPECT_EQ(LayoutEdges::Forward(graph), (std::vector<LayoutEdge>{{"a", "b"}, {"a", "c"}}));
}

TEST(LayoutOptions, DefaultsAndEquality) {
    const LayoutOptions d;
    EXPECT_EQ(ToString(d),
              "LayoutOptions { OriginX = 80, OriginY = 80, ColumnGap = 80, RowGap = 28, "
              "ComponentGap = 120, CrossingSweeps = 4 }");
    LayoutOptions a, b;
    // NaN is unequal to itself under ==, so options holding it compare equal only if equality
    // treats two NaNs as the same value.
    a.RowGap = b.RowGap = std::nan("");
    EXPECT_EQ(a, b);
    b.CrossingSweeps = 0;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace brelk::core
