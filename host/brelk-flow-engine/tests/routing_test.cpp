/*
 * Checks how a node's output travels along its links into the input queues of other nodes and into
 * the final outputs. The tests build a small graph state, push items through it with the deliver,
 * close and activate calls, then read the queues or the state's maps. Queues, input states, closed
 * outputs and retained values are told apart by FrameContext, so values from different contexts do
 * not mix. Taking an item removes it and peeking does not, so the order of calls inside a test
 * matters.
 */
#include "brelk/flow_engine/routing.hpp"

#include <gtest/gtest.h>

#include "graph_builder.hpp"

namespace brelk::flow {
namespace {

using executor::ExecutionState;
using test::GraphBuilder;

// a.value feeds a text input (t.value of output.preview) and a json input (j.in).
ExecutionState two_targets(std::uint8_t output_mode = 0) {
    // Node a is added first and so has index 0, which the map keys in the tests below rely on. The
    // template in extractPointer makes the state retain a.value for j in addition to queueing it.
    auto g = GraphBuilder()
                 .node("a", "input.value")
                 .node("t", "output.preview")
                 .node("j", "json.text", {{"extractPointer", "{{a.value}}"}})
                 .link("a", "value", "t", "value")
                 .link("a", "value", "j", "in")
                 .graph;
    auto limits = ExecutionLimits::defaults();
    limits.output_mode = output_mode;
    return ExecutionState::from_graph(g, limits);
}

TEST(Routing, ValuesIntoTextInputsBecomeTheirJsonText) {
    struct Case {
        nlohmann::json value;
        nlohmann::json as_text;
    };
    // Null stays null instead of becoming the text "null", and a string gets no extra quotes; the
    // number and the object become their compact JSON text.
    const Case cases[] = {
        {42, "42"},
        {nullptr, nullptr},
        {"s", "s"},
        {{{"k", 1}}, "{\"k\":1}"},
    };
    for (const auto& c : cases) {
        auto state = two_targets();
        // The item is made of value, context, note and trail. Only the value may change on the
        // way; note and trail must arrive as sent.
        executor::deliver_output(state, "a", "value", InputItem{c.value, {}, "note", {"x"}}, {},
                                 false);
        const auto text = executor::take_queued_input(state, "t", "value", {});
        ASSERT_TRUE(text);
        EXPECT_EQ(text->value, c.as_text);
        EXPECT_EQ(text->note, "note");
        EXPECT_EQ(text->trail, std::vector<std::string>{"x"});
        const auto json = executor::take_queued_input(state, "j", "in", {});
        ASSERT_TRUE(json);
        EXPECT_EQ(json->value, c.value);
        // One delivery queues one item per link, so the queue is empty after the first take.
        EXPECT_FALSE(executor::take_queued_input(state, "j", "in", {}));
    }
    EXPECT_EQ(executor::coerce_input_value(InputItem{42}, PortKind::json).value, 42);
    EXPECT_EQ(executor::coerce_input_value(InputItem{true}, PortKind::text).value, "true");
}

TEST(Routing, QueuesPickByContextInDeliveryOrder) {
    auto state = two_targets();
    // A second context, different from the empty one. The queue of j.in will hold 1, 2 and 3, with
    // only 2 belonging to this frame.
    const auto frame = FrameContext{}.with_frame("loop", "L1", 0);
    executor::deliver_output(state, "a", "value", InputItem{1}, {}, false);
    executor::deliver_output(state, "a", "value", InputItem{2}, frame, false);
    executor::deliver_output(state, "a", "value", InputItem{3}, {}, false);
    // Peeking skips the 1 in front because its context differs, and a second peek finds the same
    // item.
    EXPECT_EQ(executor::peek_queued_input(state, "j", "in", frame), 2);
    EXPECT_EQ(executor::peek_queued_input(state, "j", "in", frame), 2);
    EXPECT_EQ(executor::take_queued_input(state, "j", "in", {})->value, 1);
    EXPECT_EQ(executor::take_queued_input(state, "j", "in", {})->value, 3);
    // The 2 is still there after 1 and 3 were taken around it: items leave by context, not from
    // the front of the queue.
    const auto item = executor::take_queued_input(state, "j", "in", frame);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->context, frame);
    EXPECT_FALSE(executor::take_queued_input(state, "j", "in", frame));
    // An unknown port or node gives nothing and is not an error.
    EXPECT_FALSE(executor::take_queued_input(state, "j", "nope", {}));
    EXPECT_FALSE(executor::peek_queued_input(state, "missing", "in", {}));
    // Retained for the template of j: the latest value per context.
    EXPECT_EQ(state.retained_outputs.at({0, "value", {}}), 3);
    EXPECT_EQ(state.retained_outputs.at({0, "value", frame}), 2);
}

TEST(Routing, CloseLeavesAWaitingValue) {
    auto state = two_targets();
    const auto j = *state.index_of("j");
    executor::deliver_output(state, "a", "value", InputItem{1}, {}, false);
    executor::close_output(state, "a", "value", {});
    // Closing does not overwrite the waiting state, or the queued 1 would be lost to its reader.
    // In the frame nothing was queued, so there the input does become closed.
    EXPECT_EQ(state.input_states.at({j, "in", {}}), InputState::value_waiting);
    const auto frame = FrameContext{}.with_frame("loop", "L1", 0);
    executor::close_output(state, "a", "value", frame);
    EXPECT_EQ(state.input_states.at({j, "in", frame}), InputState::closed);
    EXPECT_TRUE(state.closed_outputs.contains({0, "value", frame}));
    // A later value replaces the closed state.
    executor::deliver_output(state, "a", "value", InputItem{2}, frame, false);
    EXPECT_EQ(state.input_states.at({j, "in", frame}), InputState::value_waiting);
}

TEST(Routing, ActivationsKeepArrivalOrderWithoutRepeats) {
    auto state = two_targets();
    const auto j = *state.index_of("j");
    const auto frame = FrameContext{}.with_frame("loop", "L1", 0);
    executor::activate(state, "j", frame);
    executor::activate(state, "j", {});
    executor::activate(state, "j", frame);
    // The calls were frame, empty, frame. The frame is listed once, and in the place of its last
    // call, after the empty context.
    EXPECT_EQ(state.nodes[j].activations.contexts, (std::vector<FrameContext>{{}, frame}));
}

TEST(Routing, OutputModesDecideWhatTheFinalOutputsKeep) {
    struct Case {
        std::uint8_t mode;
        bool quiet_kept;
        bool completion_kept;
    };
    // In mode 1 the quiet value is kept at first, so the later delivery with the completion flag
    // must remove the existing entry, not just skip the update. Mode 3 keeps neither.
    for (const auto& c :
         {Case{0, true, true}, Case{1, true, false}, Case{2, true, true}, Case{3, false, false}}) {
        auto state = two_targets(c.mode);
        executor::deliver_output_quiet(state, "a", "value", InputItem{1}, {});
        // The cast makes the mode print as a number; a std::uint8_t would be written as a
        // character.
        EXPECT_EQ(executor::final_outputs(state).contains({"a", "value"}), c.quiet_kept)
            << int(c.mode);
        executor::deliver_output(state, "a", "value", InputItem{2}, {}, true);
        EXPECT_EQ(executor::final_outputs(state).contains({"a", "value"}), c.completion_kept)
            << int(c.mode);
        // An unconnected port still updates the final outputs, and queues nothing.
        executor::deliver_output_quiet(state, "t", "extra", InputItem{3}, {});
        EXPECT_EQ(executor::final_outputs(state).contains({"t", "extra"}), c.quiet_kept)
            << int(c.mode);
    }
}

TEST(Routing, UndeclaredTargetPortGetsTheValueUncoerced) {
    // A graph with a single link, so that the front target below is certain to be the one from a
    // to t.
    auto g = GraphBuilder()
                 .node("a", "input.value")
                 .node("t", "output.preview")
                 .link("a", "value", "t", "value")
                 .graph;
    auto state = ExecutionState::from_graph(g, ExecutionLimits::defaults());
    // Rewire by hand to a port the node does not declare.
    state.targets.front().port = "other";
    executor::deliver_output(state, "a", "value", InputItem{42}, {}, false);
    // The declared port t.value would have received the text "42". Without a declared kind there
    // is nothing to convert to, and the number stays.
    EXPECT_EQ(executor::take_queued_input(state, "t", "other", {})->value, 42);
}

}  // namespace
}  // namespace brelk::flow
