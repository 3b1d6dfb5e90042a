/*
 * Exercises the path of session events from producer to front end. Console tests render events
 * straight into a ConsoleSink whose two callbacks fill a Written record, so exact bytes and flush
 * counts can be compared. Delivery tests put a RecordingSink inside a SessionEvents and work on a
 * Runtime executor; holding that sink shows whether a producer waits for it. Progress tests either
 * start a StreamProgress task that sends throttled ModelProgress events, or build a bare record
 * and read it back through snapshot. With a task running, a test waits for one event before the
 * next change, because changes close together are merged.
 */
#include "brelk/session/events.hpp"

#include <gtest/gtest.h>

#include "runtime_support.hpp"

namespace brelk::session::events {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::Runtime;

// One character to a reader but three bytes in UTF-8. It comes on top of the 220 kept characters,
// so a cut text can be 221 characters long.
const std::string kEllipsis = "\u2026";

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// The limit counts characters from the end: the cut starts at length minus 220 and moves on to
// just after a space if one lies close behind it. With 221 characters and no space the start is 1,
// so only the leading X goes. With 300 characters the start is 80, and the space at 85 moves it to
// 86.
TEST(ProgressText, TruncationTable) {
    const std::string exact = repeat('a', 220);
    std::string no_space = repeat('b', 221);
    no_space[0] = 'X';
    std::string spaced(300, 'c');
    spaced[85] = ' ';
    for (std::size_t i = 0; i < 300; ++i) spaced[i] = static_cast<char>('a' + i % 26);
    // The space has to be set after the loop, which writes a letter at each index from 0 to 299,
    // 85 included.
    spaced[85] = ' ';
    struct Case {
        std::string name;
        std::string input;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"exactly 220 unchanged", exact, exact},
        {"221 without a space", no_space, kEllipsis + no_space.substr(1)},
        {"space inside the window", spaced, kEllipsis + spaced.substr(86)},
        {"blank gives none", "  \r\n\t \n ", std::nullopt},
        {"crlf folded and trimmed", "  one\r\ntwo \r\n", "one\ntwo"},
        {"multi-byte characters count once", std::string("\xC3\xA9") + repeat('d', 219),
         std::string("\xC3\xA9") + repeat('d', 219)},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.input), c.expected) << c.name;
}

TEST(ProgressText, SpaceOutsideTheWindowIsIgnored) {
    // 300 characters: start is 80, the window is 81..103; a space at 80 or 104 does not count.
    std::string text(300, 'z');
    text[80] = ' ';
    text[104] = ' ';
    // The kept text begins with the space at 80 itself, since a cut that finds no space in the
    // window stays at the plain start and trims nothing after it.
    EXPECT_EQ(progress_text(text), kEllipsis + text.substr(80));
}

// Collects what a sink writes. The callbacks take the mutex, while the tests read the fields
// without it, so they may do so only after the rendering call has returned.
struct Written {
    std::mutex mutex;
    std::string out;
    int flushes = 0;
};

// Both callbacks hold a reference to w, so w must outlive the sink. The tests declare Written
// before the sink, which makes it the later of the two to be destroyed.
std::shared_ptr<ConsoleSink> capture_sink(bool interactive, Written& w) {
    return std::make_shared<ConsoleSink>(
        interactive,
        [&w](std::string_view bytes) {
            std::lock_guard lock(w.mutex);
            w.out += bytes;
        },
        [&w] {
            std::lock_guard lock(w.mutex);
            ++w.flushes;
        });
}

// Builds the view as a shell call with a fixed id and then replaces the name, which lets a test
// describe a call to any tool, such as "foo", with the same helper.
shell_tool::ToolCallView view(std::string name, std::uint32_t turn, std::string display) {
    auto v = shell_tool::ToolCallView::shell("0123456789abcdef0123456789abcdef", turn,
                                             std::move(display), 15);
    v.name = std::move(name);
    return v;
}

// An empty d stands for a call that has no measured time; the rendered line then has no "(1.5s)"
// part at its end.
shell_tool::ToolOutcome outcome(std::string summary,
                                std::optional<std::chrono::steady_clock::duration> d) {
    shell_tool::ToolOutcome o;
    o.status = "completed";
    o.summary = std::move(summary);
    o.duration = d;
    return o;
}

TEST(ConsoleSink, RendersEachKindAsTheModeWants) {
    struct Case {
        std::string name;
        SessionEvent event;
        std::string one_shot;
        std::string interactive;
    };
    // The one-shot and interactive columns differ for two rows: a message that is not final and a
    // finish without a duration, both printed only in interactive mode. A final message prints in
    // neither. Runs of blanks and line breaks in a command shrink to one space, so "ls   -la\n
    // src" shows as "ls -la src", and 1500ms shows as 1.5s.
    const std::vector<Case> cases = {
        {"session started", SessionStarted{"abc"}, "Session: abc\n", "Session: abc\n"},
        {"agent message", AgentMessage{false, "thinking aloud", {}}, "", "thinking aloud\n"},
        {"final agent message", AgentMessage{true, "the answer", {}}, "", ""},
        {"tool call started", ToolCallStarted{view("shell", 2, "ls   -la\n  src")},
         "Turn 2 [shell]: ls -la src\n", "Turn 2 [shell]: ls -la src\n"},
        {"finished with a duration",
         ToolCallFinished{view("shell", 4, "make"), outcome("exit 2", 1500ms)},
         "Turn 4 [shell]: make -> exit 2 (1.5s)\n", "Turn 4 [shell]: make -> exit 2 (1.5s)\n"},
        {"finished without a duration",
         ToolCallFinished{view("foo", 3, ""), outcome("Unknown tool.", std::nullopt)}, "",
         "Turn 3 [foo]: Unknown tool.\n"},
        {"notice", Notice{"Restored the transcript."}, "Restored the transcript.\n",
         "Restored the transcript.\n"},
        {"title", Title{"A title"}, "", ""},
        {"progress", ModelProgress{5, "abc", std::nullopt, std::nullopt}, "", ""},
        {"background", BackgroundTask{"id", "sleep 5", true}, "", ""},
    };
    for (const auto& c : cases) {
        for (const bool interactive : {false, true}) {
            // A fresh record for each mode keeps the text of one rendering out of the next
            // comparison.
            Written w;
            capture_sink(interactive, w)->render(c.event);
            EXPECT_EQ(w.out, interactive ? c.interactive : c.one_shot)
                << c.name << " interactive=" << interactive;
        }
    }
}

TEST(ConsoleSink, FlushesOnlyAfterToolCallStarted) {
    Written w;
    auto sink = capture_sink(false, w);
    sink->render(ToolCallStarted{view("shell", 1, "ls")});
    EXPECT_EQ(w.flushes, 1);
    sink->render(ToolCallFinished{view("shell", 1, "ls"), outcome("exit 0", 100ms)});
    sink->render(SessionStarted{"x"});
    // The count is still the 1 from the started call, so neither the finished call nor the session
    // line added a flush.
    EXPECT_EQ(w.flushes, 1);
}

// Both modes keep the line for a later reader, but only one-shot mode prints it, with the turn
// number in front. The optional is asserted before it is dereferenced, and clearing must leave it
// empty rather than blank.
TEST(ConsoleSink, TurnUsageStoresTheMeterLine) {
    auto round = agent_loop::make_round_state(false);
    for (const bool interactive : {false, true}) {
        Written w;
        auto sink = capture_sink(interactive, w);
        sink->render(TurnUsage{7, 1200, 128000, round, std::nullopt});
        const auto line = sink->last_meter_line();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->starts_with("Runtime meter: context_estimate=1200/128000 tokens; "))
            << *line;
        EXPECT_EQ(w.out, interactive ? "" : "Turn 7: " + *line + "\n");
        sink->clear_last_meter_line();
        EXPECT_FALSE(sink->last_meter_line());
    }
}

TEST(ConsoleSink, UserMessageRunsTheActionFirstAndPrintsNothing) {
    Runtime rt;
    Written w;
    auto sink = capture_sink(true, w);
    bool ran = false;
    // The coroutine reads its captures from a temporary closure that lives to the end of this
    // statement. That is long enough only because run returns after the coroutine is done, which
    // the check of ran below also relies on.
    rt.run([&]() -> boost::asio::awaitable<void> {
        co_await sink->user_message("m1", nullptr, [&]() -> boost::asio::awaitable<void> {
            ran = true;
            co_return;
        });
    }());
    EXPECT_TRUE(ran);
    EXPECT_EQ(w.out, "");
}

TEST(Emit, ASlowSinkHoldsTheProducerAndKeepsTheOrder) {
    Runtime rt;
    auto sink = std::make_shared<RecordingSink>();
    auto events = std::make_shared<SessionEvents>();
    events->sink = sink;
    // The hold must come before the spawn; otherwise the first notices could get through before
    // the sink stalls and the timeout check would prove nothing.
    sink->hold();
    std::promise<void> done;
    auto finished = done.get_future();
    boost::asio::co_spawn(
        rt.executor(),
        // The events travel as a parameter: a lambda's captures die with the temporary closure,
        // before the spawned coroutine runs.
        [](std::shared_ptr<SessionEvents> events) -> boost::asio::awaitable<void> {
            for (int i = 0; i < 5; ++i) {
                SessionEvent event = Notice{std::to_string(i)};
                co_await emit(*events, std::move(event));
            }
        }(events),
        [&done](std::exception_ptr) { done.set_value(); });
    // The producer cannot finish while the front end holds its first event.
    EXPECT_EQ(finished.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(sink->events().empty());
    sink->release();
    ASSERT_EQ(finished.wait_for(testing::kBound), std::future_status::ready);
    // The completion handler drops the exception pointer, so a producer that threw would still
    // count as finished. The size check here is what catches notices lost that way.
    const auto notices = testing::of_kind<Notice>(sink->events());
    ASSERT_EQ(notices.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(notices[static_cast<std::size_t>(i)].text, std::to_string(i));
}

// A null result means no task was started, so callers have to test the pointer before using it, as
// the tests below do.
TEST(StreamProgress, NoneWhenTheSinkShowsNoProgress) {
    Runtime rt;
    auto events = std::make_shared<SessionEvents>();
    events->sink = std::make_shared<RecordingSink>(false);
    EXPECT_EQ(StreamProgress::start(events, rt.executor()), nullptr);
}

// A progress record with its task running, sending to a recording sink that shows progress.
struct RunningProgress {
    Runtime rt;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>(true);
    // Members are initialised in declaration order, and this initialiser uses both sink and rt, so
    // it has to stay last. Destruction runs the other way, which leaves the runtime alive until
    // the other two members are gone.
    std::shared_ptr<StreamProgress> progress = start(sink, rt);

    static std::shared_ptr<StreamProgress> start(const std::shared_ptr<RecordingSink>& sink,
                                                 Runtime& rt) {
        auto events = std::make_shared<SessionEvents>();
        events->sink = sink;
        return StreamProgress::start(events, rt.executor());
    }
};

TEST(StreamProgress, ThrottlesToOneEventPerInterval) {
    RunningProgress running;
    auto& sink = running.sink;
    auto& progress = running.progress;
    ASSERT_NE(progress, nullptr);
    progress->update([](StreamProgress::Fields& f) {
        f.text = "first";
        f.chars = 5;
    });
    // Without this wait the two updates could be merged into one event, and the wait for a second
    // event would fail.
    ASSERT_TRUE(sink->wait_for([](const auto& all) { return all.size() == 1; }));
    progress->update([](StreamProgress::Fields& f) {
        f.text = "first second";
        f.reply = "reply";
        f.chars = 12;
        f.phase = "responding";
    });
    ASSERT_TRUE(sink->wait_for([](const auto& all) { return all.size() == 2; }));
    const auto times = sink->times();
    EXPECT_GE(times[1] - times[0], 140ms);
    const auto sent = testing::of_kind<ModelProgress>(sink->events());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].chars, 5u);
    EXPECT_EQ(sent[0].text, "first");
    // The first update never touched reply, and its event carries no reply at all, so a front end
    // can tell "nothing yet" from text.
    EXPECT_FALSE(sent[0].reply);
    EXPECT_EQ(sent[1].text, "first second");
    EXPECT_EQ(sent[1].reply, "reply");
    EXPECT_EQ(sent[1].phase, "responding");
    progress->close();
}

TEST(StreamProgress, ABurstOfDeltasIsSentOnceAtTheIntervalWithItsLastText) {
    RunningProgress running;
    auto& sink = running.sink;
    auto& progress = running.progress;
    ASSERT_NE(progress, nullptr);
    // The first delta of a channel shows at once; the burst after it, which wakes the progress
    // task only once, goes out whole at the interval.
    progress->stream_delta("responding", "a");
    ASSERT_TRUE(sink->wait_for([](const auto& all) { return all.size() == 1; }));
    for (int i = 0; i < 2000; ++i) progress->stream_delta("responding", "b");
    ASSERT_TRUE(sink->wait_for([](const auto& all) { return all.size() == 2; }));
    const auto times = sink->times();
    EXPECT_GE(times[1] - times[0], 140ms);
    const auto sent = testing::of_kind<ModelProgress>(sink->events());
    // Exactly two events for 2001 deltas show that nothing went out in the middle of the burst.
    // The count is 1 + 2000 = 2001, because chars runs on from one event to the next.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].reply, "a");
    EXPECT_EQ(sent[1].reply, "a" + std::string(2000, 'b'));
    EXPECT_EQ(sent[1].chars, 2001u);
    // A delta after that sending wakes the task again.
    progress->stream_delta("responding", "c");
    ASSERT_TRUE(sink->wait_for([](const auto& all) { return all.size() == 3; }));
    // Each event carries the whole reply so far, not just the new part: here one a, 2000 b and the
    // c.
    EXPECT_EQ(testing::of_kind<ModelProgress>(sink->events())[2].reply,
              "a" + std::string(2000, 'b') + "c");
    progress->close();
}

TEST(StreamProgress, StreamedDeltasFillTheRecord) {
    // Built directly instead of through start, so no task sends the record or clears its flags,
    // and snapshot shows just what the deltas left.
    StreamProgress p;
    p.stream_delta("", "ignored");
    EXPECT_FALSE(p.snapshot().dirty);
    p.stream_delta("thinking", "  why");
    p.stream_delta("thinking", "x");
    auto f = p.snapshot();
    EXPECT_EQ(f.phase, "thinking");
    EXPECT_EQ(f.text, "  whyx");
    // Five characters from "  why" and one from "x"; the leading blanks count here, although
    // reasoning_text trims them.
    EXPECT_EQ(f.chars, 6u);
    EXPECT_TRUE(f.immediate);
    EXPECT_EQ(f.reply, "");
    // A new channel starts its own text and shows at once.
    p.stream_delta("responding", "Hello \xF0\x9F\x98\x80\xFF");
    f = p.snapshot();
    EXPECT_EQ(f.phase, "responding");
    // The lone byte FF is not valid UTF-8 and comes out as the three-byte replacement character,
    // while the emoji before it passes unchanged.
    EXPECT_EQ(f.text, "Hello \xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(f.reply, f.text);
    // The total carries over from the thinking channel although text starts anew. The 9 agrees
    // with UTF-16 units: 6 for "Hello ", 2 for the emoji and 1 for the replacement character.
    EXPECT_EQ(f.chars, 6u + 9u);
    EXPECT_EQ(p.reasoning_text(), "whyx");
    p.reset();
    f = p.snapshot();
    EXPECT_FALSE(p.reasoning_text());
    EXPECT_EQ(f.chars, 0u);
    EXPECT_FALSE(f.phase);
    p.close();
    p.stream_delta("thinking", "late");
    // A closed record drops late deltas, so the reasoning emptied by reset stays empty.
    EXPECT_FALSE(p.reasoning_text());
    EXPECT_TRUE(p.snapshot().closed);
}

// The blanks are removed on both sides, and a text with nothing else in it counts as no reasoning,
// the same as a record that was never filled.
TEST(StreamProgress, ReasoningTextIsTrimmedAndBlankIsNone) {
    StreamProgress progress;
    EXPECT_FALSE(progress.reasoning_text());
    progress.update([](StreamProgress::Fields& f) { f.reasoning = "  \n "; });
    EXPECT_FALSE(progress.reasoning_text());
    progress.update([](StreamProgress::Fields& f) { f.reasoning = "\n because \n"; });
    EXPECT_EQ(progress.reasoning_text(), "because");
}

TEST(UsageForwarder, EmitsCallUsageWithoutWaiting) {
    Runtime rt;
    auto sink = std::make_shared<RecordingSink>();
    auto events = std::make_shared<SessionEvents>();
    events->sink = sink;
    sink->hold();  // a stalled front end does not hold the caller
    const auto forward = agent_loop::usage_forwarder(rt.executor(), events);
    // Release happens later on this same thread, so a forwarder that waited for the sink would
    // never return from this call.
    forward(UsageRecord{{"turn", 1}, {"inputTokens", 10}});
    EXPECT_TRUE(sink->events().empty());
    sink->release();
    ASSERT_TRUE(sink->wait_for([](const auto& all) { return all.size() == 1; }));
    const auto usage = testing::of_kind<CallUsage>(sink->events());
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].record["inputTokens"], 10);
}

TEST(TurnStateReader, ReadsTheCurrentValue) {
    auto identity = std::make_shared<providers::ConversationIdentity>("key");
    // The reader is made before the state is set and still returns the new value, so it must look
    // into the shared identity on each call instead of keeping what it saw at creation.
    const auto read = agent_loop::turn_state_reader(identity);
    EXPECT_FALSE(read());
    identity->set_turn_state("state-2");
    EXPECT_EQ(read(), "state-2");
}

}  // namespace
}  // namespace brelk::session::events
