#include "brelk/flow_engine/execution_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/flow_engine/routing.hpp"
#include "graph_builder.hpp"

namespace brelk::flow::executor {
namespace {

using test::GraphBuilder;
using Strings = std::vector<std::string>;

Strings ids_of(const ExecutionState& state, std::span<const detail::Target> targets) {
    Strings out;
    for (const auto& target : targets) out.push_back(state.id_of(target.node) + "." + target.port);
    return out;
}

// Twelve connections out of two ports, made in an order their ids ("c0", "c1", "c10", ...)
// do not sort in: each port's targets come in the order of the connection ids.
TEST(ExecutionStateWiring, EachPortsTargetsFollowTheConnectionIds) {
    GraphBuilder b;
    b.node("src", "control.if");
    for (int i = 0; i < 12; ++i) b.node("t" + std::to_string(i), "json.text");
    for (int i = 0; i < 12; ++i)
        b.link("src", i % 3 == 0 ? "false" : "true", "t" + std::to_string(i), "in");
    const auto state = ExecutionState::from_graph(b.graph, ExecutionLimits::defaults());

    for (const std::string port : {"true", "false"}) {
        Strings expected;
        for (const auto& [id, c] : b.graph.connections())
            if (c.fromNode == "src" && c.fromPort == port)
                expected.push_back(c.toNode + "." + c.toPort);
        EXPECT_EQ(ids_of(state, state.targets_of(*state.index_of("src"), port)), expected) << port;
    }
    EXPECT_TRUE(state.targets_of(*state.index_of("src"), "nope").empty());
    EXPECT_TRUE(state.targets_of(*state.index_of("t3"), "result").empty());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(state.nodes[*state.index_of("t" + std::to_string(i))].connected_inputs,
                  Strings{"in"});
}

// One node with twelve declared inputs, all but one fed: the connected inputs keep the
// declared order, each input's state is its own, and the node is ready once every connected
// input holds a value.
TEST(ExecutionStateWiring, ManyInputsToOneNode) {
    GraphBuilder b;
    b.node("fmt", "text.format", {{"inputCount", "12"}});
    Strings connected;
    for (int i = 12; i >= 1; --i) {
        if (i == 5) continue;
        const std::string source = "s" + std::to_string(i);
        b.node(source, "input.value", {{"value", source}});
        b.link(source, "value", "fmt", "in" + std::to_string(i));
    }
    for (int i = 1; i <= 12; ++i)
        if (i != 5) connected.push_back("in" + std::to_string(i));
    auto state = ExecutionState::from_graph(b.graph, ExecutionLimits::defaults());
    const auto fmt = *state.index_of("fmt");
    ASSERT_EQ(state.nodes[fmt].connected_inputs, connected);

    const FrameContext frame = FrameContext{}.with_frame("loop", "L1", 0);
    for (int i = 1; i <= 12; ++i) {
        if (i == 5) continue;
        EXPECT_FALSE(is_ready(state, fmt, {})) << i;
        deliver_output(state, "s" + std::to_string(i), "value", InputItem{i}, {}, false);
        EXPECT_EQ(state.input_states.at({fmt, "in" + std::to_string(i), {}}),
                  InputState::value_waiting);
        EXPECT_FALSE(state.input_states.find(fmt, "in" + std::to_string(i), frame)) << i;
    }
    EXPECT_TRUE(is_ready(state, fmt, {}));
    EXPECT_FALSE(is_ready(state, fmt, frame));
    EXPECT_THROW((void)state.input_states.at({fmt, "in5", {}}), std::out_of_range);
    EXPECT_EQ(take_queued_input(state, "fmt", "in12", {})->value, "12");  // a text input
}

// Ids given again keep their first position; the index grows past what it was sized for.
TEST(ExecutionStateParts, NodeIdIndexFindsEveryIdOnce) {
    detail::NodeIdIndex index;
    EXPECT_FALSE(index.find("a"));
    index.reserve(2);
    std::vector<std::string> ids;
    for (int i = 0; i < 500; ++i) ids.push_back("node-" + std::to_string(i));
    for (std::uint32_t i = 0; i < ids.size(); ++i) index.add(ids[i], i);
    for (std::uint32_t i = 0; i < ids.size(); ++i) index.add(ids[i], i + 1000);
    for (std::uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(index.find(ids[i]), i) << ids[i];
    EXPECT_FALSE(index.find("node-500"));
    EXPECT_FALSE(index.find(""));
}

// A top-level pair and the same node's pairs in a loop frame or under a tag are three pairs;
// a frame's reset removes only the pairs inside frames.
TEST(ExecutionStateParts, ClaimedPairsKeepTopLevelAndFramedApart) {
    detail::ClaimedPairs claimed;
    claimed.resize(3);
    EXPECT_TRUE(claimed.empty());
    const FrameContext frame = FrameContext{}.with_frame("loop", "L1", 0);
    FrameContext tagged;
    tagged.tag = FrameTag{"t", 1, 2};

    claimed.emplace({1, {}}, false);
    claimed.emplace({1, {}}, true);  // claimed already: stays unfinished
    claimed.insert_or_assign({1, frame}, true);
    claimed.insert_or_assign({1, tagged}, false);
    claimed.insert_or_assign({7, {}}, true);  // past the sized nodes
    EXPECT_FALSE(claimed.empty());
    EXPECT_TRUE(claimed.contains({1, {}}));
    EXPECT_FALSE(claimed.contains({0, {}}));
    EXPECT_TRUE(claimed.contains({7, {}}));

    std::vector<std::pair<detail::PairKey, bool>> seen;
    claimed.for_each(
        [&](const detail::PairKey& key, bool completed) { seen.emplace_back(key, completed); });
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front().first, (detail::PairKey{1, {}}));
    EXPECT_FALSE(seen.front().second);

    claimed.erase_framed_if([](const FrameContext& context) { return !context.frames.empty(); });
    EXPECT_TRUE(claimed.contains({1, {}}));
    EXPECT_FALSE(claimed.contains({1, frame}));
    EXPECT_TRUE(claimed.contains({1, tagged}));
    claimed.insert_or_assign({1, {}}, true);
    seen.clear();
    claimed.for_each(
        [&](const detail::PairKey& key, bool completed) { seen.emplace_back(key, completed); });
    EXPECT_TRUE(seen.front().second);
}

// Kept outputs come out by node id, then port, whatever order they were kept in.
TEST(ExecutionStateParts, FinalOutputsAreListedByNodeAndPort) {
    auto g = GraphBuilder().node("b", "input.value").node("a", "control.if").graph;
    auto state = ExecutionState::from_graph(g, ExecutionLimits::defaults());
    deliver_output(state, "b", "value", InputItem{1}, {}, false);
    deliver_output(state, "a", "true", InputItem{2}, {}, false);
    deliver_output(state, "a", "false", InputItem{3}, {}, false);
    deliver_output(state, "a", "true", InputItem{4}, {}, false);
    const FinalOutputs expected{{{"a", "false"}, 3}, {{"a", "true"}, 4}, {{"b", "value"}, 1}};
    EXPECT_EQ(final_outputs(state), expected);
    EXPECT_EQ(take_final_outputs(state), expected);
    EXPECT_TRUE(final_outputs(state).empty());
}

}  // namespace
}  // namespace brelk::flow::executor
