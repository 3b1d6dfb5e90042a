#include "brelk/flow_engine/layout.hpp"

#include <gtest/gtest.h>

namespace brelk::flow {
namespace {

struct N {
    std::string id;
    std::string type = "text.concat";
    std::optional<ParameterMap> params = std::nullopt;
};
struct C {
    std::string from, from_port, to, to_port;
};

layout::PositionMap lay_out(const std::vector<N>& nodes, const std::vector<C>& conns) {
    FlowDocument doc;
    layout::SizeMap sizes;
    for (const auto& n : nodes) {
        auto ok = doc.graph.add_node(n.id, n.type, n.params, std::nullopt);
        EXPECT_TRUE(ok) << ok.error().message;
        sizes[n.id] = layout::Size{160, 80};
    }
    int k = 0;
    for (const auto& c : conns) {
        auto ok = doc.graph.add_connection("c" + std::to_string(k++), c.from, c.from_port, c.to,
                                           c.to_port, std::nullopt);
        EXPECT_TRUE(ok) << ok.error().message;
    }
    return layout::auto_layout(doc, sizes, std::nullopt);
}

Position at(const layout::PositionMap& p, std::string_view id) { return p.find(id)->second; }

TEST(AutoLayout, PlacesTheCasesOfTheDefaults) {
    EXPECT_TRUE(lay_out({}, {}).empty());
    EXPECT_EQ(at(lay_out({{"a"}}, {}), "a"), (Position{40, 40}));

    const auto chain =
        lay_out({{"a"}, {"b"}, {"c"}}, {{"a", "result", "b", "a"}, {"b", "result", "c", "a"}});
    EXPECT_EQ(at(chain, "a"), (Position{40, 40}));
    EXPECT_EQ(at(chain, "b"), (Position{300, 40}));
    EXPECT_EQ(at(chain, "c"), (Position{560, 40}));

    const auto apart = lay_out({{"b"}, {"a"}}, {});
    EXPECT_EQ(at(apart, "a"), (Position{40, 40}));
    EXPECT_EQ(at(apart, "b"), (Position{40, 200}));

    const auto fan_in =
        lay_out({{"a"}, {"b"}, {"c"}}, {{"a", "result", "c", "a"}, {"b", "result", "c", "b"}});
    EXPECT_EQ(at(fan_in, "a"), (Position{40, 40}));
    EXPECT_EQ(at(fan_in, "b"), (Position{40, 160}));
    EXPECT_EQ(at(fan_in, "c"), (Position{300, 100}));
}

TEST(AutoLayout, TemplateEdgesAndLoopFeedback) {
    const auto by_template = lay_out(
        {{"a"}, {"b", "text.concat", ParameterMap{{"separator", "{{a.result}} {{b.result}}"}}}},
        {});
    EXPECT_EQ(at(by_template, "a"), (Position{40, 40}));
    EXPECT_EQ(at(by_template, "b"), (Position{300, 40}));
    const auto self_only =
        lay_out({{"a", "text.concat", ParameterMap{{"separator", "{{a.result}}"}}}}, {});
    EXPECT_EQ(at(self_only, "a"), (Position{40, 40}));

    const auto loop =
        lay_out({{"loop", "control.loop"}, {"body", "delay"}},
                {{"loop", "loop", "body", "in"}, {"body", "out", "loop", "feedback"}});
    EXPECT_EQ(at(loop, "loop"), (Position{40, 40}));
    EXPECT_EQ(at(loop, "body"), (Position{300, 40}));

    // a -> b by connection, b -> a by a template: a cycle; both in the common last layer.
    const auto cycle =
        lay_out({{"a", "text.concat", ParameterMap{{"separator", "{{b.result}}"}}}, {"b"}},
                {{"a", "result", "b", "a"}});
    EXPECT_EQ(at(cycle, "a"), (Position{40, 40}));
    EXPECT_EQ(at(cycle, "b"), (Position{40, 160}));
}

TEST(AutoLayout, CrossingsAreReducedWithTheIdTieBreak) {
    // y is fed by s1 alone, x by s1 and s2 (upper median s2): the second column becomes y, x.
    const auto crossed = lay_out(
        {{"s1"}, {"s2"}, {"x"}, {"y"}},
        {{"s1", "result", "y", "a"}, {"s2", "result", "x", "a"}, {"s1", "result", "x", "b"}});
    EXPECT_EQ(at(crossed, "s1"), (Position{40, 40}));
    EXPECT_EQ(at(crossed, "s2"), (Position{40, 160}));
    EXPECT_EQ(at(crossed, "y"), (Position{300, 40}));
    EXPECT_EQ(at(crossed, "x"), (Position{300, 160}));
    // Equal medians keep id order: both fed by s.
    const auto equal =
        lay_out({{"s"}, {"q"}, {"p"}}, {{"s", "result", "q", "a"}, {"s", "result", "p", "a"}});
    EXPECT_EQ(at(equal, "p"), (Position{300, 40}));
    EXPECT_EQ(at(equal, "q"), (Position{300, 160}));
    EXPECT_EQ(at(equal, "s"), (Position{40, 100}));
}

TEST(AutoLayout, OptionsAndSizesAreHonoured) {
    FlowDocument doc;
    ASSERT_TRUE(doc.graph.add_node("a", "text.concat", std::nullopt, std::nullopt));
    ASSERT_TRUE(doc.graph.add_node("b", "text.concat", std::nullopt, std::nullopt));
    ASSERT_TRUE(doc.graph.add_node("c", "text.concat", std::nullopt, std::nullopt));
    ASSERT_TRUE(doc.graph.add_connection("k", "a", "result", "b", "a", std::nullopt));
    const layout::SizeMap sizes{{"a", {200, 50}}, {"b", {100, 100}}, {"c", {10, 10}}};
    const auto p = layout::auto_layout(doc, sizes, LayoutOptions{0, 0, 10, 5, 7, 0});
    EXPECT_EQ(at(p, "a"), (Position{0, 25}));  // column centred on b's 100 height, part top at 0
    EXPECT_EQ(at(p, "b"), (Position{210, 0}));
    EXPECT_EQ(at(p, "c"), (Position{0, 107}));  // 100 high part plus a gap of 7
}

}  // namespace
}  // namespace brelk::flow
