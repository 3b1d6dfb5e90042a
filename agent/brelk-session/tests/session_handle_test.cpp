// The session handle and its worker over a real session with a scripted model: prompt order,
// shared idempotency keys, replays, interrupts, tickets, close, resume and idle rounds.

#include "brelk/session/session_handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <type_traits>

#include "brelk/session/agent_loop.hpp"
#include "brelk/session/session_files.hpp"
#include "runtime_support.hpp"
#include "scripted_model.hpp"
#include "temp_dir.hpp"

namespace brelk::session::agent_loop {
namespace {

using testing::RecordingSink;
using testing::Runtime;
using testing::ScriptedModel;
using testing::TempDir;

// Keeps the receivers of rounds nobody asked for.
class Listener final : public RoundListener {
  public:
    void background_round_started(ReplyReceiver reply) override {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
        cv_.notify_all();
    }
    // Takes the oldest reply, at once if it is already there, or nothing when the time bound
    // passes. The caller must check for that before receiving from it.
    std::optional<ReplyReceiver> wait_one() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, testing::kBound, [&] { return !replies_.empty(); }))
            return std::nullopt;
        auto r = std::move(replies_.front());
        replies_.erase(replies_.begin());
        return r;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ReplyReceiver> replies_;
};

// The temporary directory and the runtime are declared first and so destroyed last, after the
// model, sink and listener. Each test closes its handle before the fixture goes away.
struct Fixture {
    TempDir tmp;
    Runtime rt;
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<events::SessionEvents> events = std::make_shared<events::SessionEvents>();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    SessionStartConfig config;

    Fixture() {
        // The workspace and the sessions root are siblings under the temporary directory, so
        // session files do not turn up among the workspace's own.
        std::filesystem::create_directories(tmp / "work");
        config.workspace = tmp / "work";
        config.model = model;
        config.provider_name = "openai";
        config.limits.model = "m1";
        config.warm_shells = 0;
        events->sink = sink;
        events->auto_approve = true;
        events->approval_mode = events::kApprovalNever;
    }

    // Titles are off by default because a title request would take a reply from the same script
    // and shift the answers meant for the rounds.
    std::shared_ptr<SessionHandle> handle(SessionChoice choice, std::uint8_t generate_title = 0) {
        return SessionHandle::create(rt.executor(), std::move(choice), config, events,
                                     generate_title, listener);
    }
    SessionChoice fresh() { return session_files::new_session_dir(tmp / "sessions"); }

    // Throws only when receiving itself fails. A provider error is a normal PromptResult and comes
    // back as a value, which text_of() can show.
    PromptResult receive(ReplyReceiver& reply) {
        auto r = rt.run(reply.receive(common::CancellationToken()));
        if (!r) throw std::runtime_error(r.error().message);
        return std::move(*r);
    }
    void close(const std::shared_ptr<SessionHandle>& h) { rt.run(h->close()); }

    // Whether the last request to the model mentions `text`.
    bool last_request_has(const std::string& text) const {
        // Searches the serialized request, so the text must look the same inside JSON: a quote or
        // line break would be escaped there and not match.
        const auto requests = model->requests();
        return !requests.empty() && requests.back().dump().find(text) != std::string::npos;
    }
};

// Flattens the result to one string, so a test can compare an answer, an error or the lack of an
// outcome with a single EXPECT_EQ, and a mismatch prints what really came.
std::string text_of(const PromptResult& r) {
    if (const auto* o = std::get_if<RoundOutcome>(&r)) return o->text;
    if (const auto* e = std::get_if<providers::ProviderError>(&r)) return "error: " + e->message;
    return "no outcome";
}

PromptRecord prompt(std::string text, std::optional<std::string> key = std::nullopt) {
    PromptRecord p;
    p.text = std::move(text);
    p.idempotency_key = std::move(key);
    return p;
}

bool user_message_seen(const RecordingSink& sink, std::size_t n) {
    return sink.wait_for(
        [n](const auto& all) { return testing::of_kind<events::UserMessage>(all).size() >= n; });
}

// A new session's title is asked for beside its first round: both requests are out before
// either is answered (each reply here waits for both). The round's end still comes after the
// title, whose usage and event it reports.
TEST(SessionHandle, ANewSessionsTitleIsAskedBesideItsFirstRound) {
    Fixture f;
    // Both replies carry the same text because either request may arrive first and take the first
    // one. If the title were asked only after the round, the held reply would run into its time
    // limit and the round would end with an error.
    f.model->push(testing::held(testing::answer("Fix the parser"), 2));
    f.model->push(testing::held(testing::answer("Fix the parser"), 2));
    auto h = f.handle(f.fresh(), 1);
    auto [t1, r1] = h->send_prompt(prompt("please fix the parser"));
    ASSERT_TRUE(t1);
    EXPECT_EQ(text_of(f.receive(r1)), "Fix the parser");
    const auto requests = f.model->requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto all = f.sink->events();
    // Index of the first event of type E, or -1 if there is none. The type_identity argument only
    // carries the type, so the lambda can be called without spelling out its template arguments.
    const auto at = [&all]<class E>(std::type_identity<E>) {
        const auto it = std::find_if(all.begin(), all.end(),
                                     [](const auto& e) { return std::holds_alternative<E>(e); });
        return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    };
    const int title = at(std::type_identity<events::Title>{});
    const int finished = at(std::type_identity<events::RoundFinished>{});
    ASSERT_GE(title, 0);
    ASSERT_GE(finished, 0);
    EXPECT_LT(title, finished);
    EXPECT_EQ(std::get<events::Title>(all[static_cast<std::size_t>(title)]).title,
              "Fix the parser");
    const auto usages = testing::of_kind<events::TurnUsage>(all);
    EXPECT_GE(usages.size(), 2u);  // the title's call and the round's
    f.close(h);
}

TEST(SessionHandle, QueuedPromptsRunInOrderAndSharedKeysShareOneRound) {
    Fixture f;
    f.model->push(testing::answer("one"));
    f.model->push(testing::answer("two"));
    f.model->push(testing::answer("three"));
    auto h = f.handle(f.fresh());
    // All four prompts are sent between hold() and release(). The third must find the second still
    // pending, since a key whose round is done is handled differently, as checked further down.
    f.sink->hold();
    auto [t1, r1] = h->send_prompt(prompt("first prompt"));
    auto [t2, r2] = h->send_prompt(prompt("second prompt", "k"));
    auto [t3, r3] = h->send_prompt(prompt("ignored content", "k"));
    auto [t4, r4] = h->send_prompt(prompt("third prompt"));
    ASSERT_TRUE(t1 && t2 && t3 && t4);
    EXPECT_EQ(t2->key(), t3->key());
    f.sink->release();
    EXPECT_EQ(text_of(f.receive(r1)), "one");
    EXPECT_EQ(text_of(f.receive(r2)), "two");
    // Both receivers of the shared key get the one round's answer, so four prompts make three
    // model requests.
    EXPECT_EQ(text_of(f.receive(r3)), "two");
    EXPECT_EQ(text_of(f.receive(r4)), "three");
    const auto requests = f.model->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].dump().find("second prompt"), std::string::npos);
    // The last request is the one to look at: it would still show the second sender's text if that
    // had entered the conversation at any point.
    EXPECT_EQ(requests[2].dump().find("ignored content"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(h->choice().dir / "scratch" / "messages.json"));

    // The key is done now: no round, the hook hears the key, no outcome.
    std::string heard;
    PromptRecord again = prompt("second prompt", "k");
    // The closure sits in the shared function, which must outlive the coroutine it starts: a
    // lambda's captures live in the closure, not in the coroutine frame. heard is captured by
    // reference, so the reply is received before it is read.
    again.hook = std::make_shared<std::function<boost::asio::awaitable<void>(std::string)>>(
        [&heard](std::string key) -> boost::asio::awaitable<void> {
            heard = std::move(key);
            co_return;
        });
    auto [t5, r5] = h->send_prompt(std::move(again));
    EXPECT_FALSE(t5);
    EXPECT_EQ(text_of(f.receive(r5)), "no outcome");
    // Compared with the ticket's key rather than with "k", as the hook must hear the key the
    // handle itself uses.
    EXPECT_EQ(heard, t2->key());
    EXPECT_EQ(f.model->requests().size(), 3u);

    f.close(h);
    // A closed handle gives no ticket, but its receiver still yields an error, so a late caller is
    // not left waiting.
    auto [t6, r6] = h->send_prompt(prompt("late"));
    EXPECT_FALSE(t6);
    EXPECT_EQ(text_of(f.receive(r6)), "error: Conversation is closed.");
    EXPECT_EQ(h->control_state(), nullptr);
}

TEST(SessionHandle, InterruptFailsQueuedPromptsAndStopsTheRound) {
    Fixture f;
    // This reply ends only when the stop token fires, which keeps the round busy while more
    // prompts queue behind it. It is also the only one in the script: a queued prompt that ran by
    // mistake would report that the script ran out, not that the session was cancelled.
    f.model->push(testing::hang());
    auto h = f.handle(f.fresh());
    auto [t1, r1] = h->send_prompt(prompt("long one"));
    ASSERT_TRUE(user_message_seen(*f.sink, 1));
    // The round is inside its model call before it is interrupted.
    const auto deadline = std::chrono::steady_clock::now() + testing::kBound;
    // The user message event alone does not show that the model was called, so the recorded
    // requests are polled. The deadline ends the loop, and the assertion after it reports a
    // request that never came.
    while (f.model->requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(f.model->requests().size(), 1u);
    auto [t2, r2] = h->send_prompt(prompt("queued a"));
    auto [t3, r3] = h->send_prompt(prompt("queued b"));
    auto [t4, r4] = h->send_prompt(prompt("withdrawn"));
    ASSERT_TRUE(t4);
    // Cancelling uses the ticket up, hence the move. It withdraws this prompt alone: the reply
    // fails before the interrupt, with the round still running and the other two still queued.
    std::move(*t4).cancel();
    EXPECT_EQ(text_of(f.receive(r4)), "error: Session cancelled.");
    h->interrupt();
    EXPECT_EQ(text_of(f.receive(r2)), "error: Session cancelled.");
    EXPECT_EQ(text_of(f.receive(r3)), "error: Session cancelled.");
    const auto first = f.receive(r1);
    // The interrupted round ends with an outcome whose stop reason is Cancelled, unlike the queued
    // prompts, which never started and get an error.
    const auto* outcome = std::get_if<RoundOutcome>(&first);
    ASSERT_NE(outcome, nullptr) << text_of(first);
    EXPECT_EQ(outcome->stop, providers::StopReason::Cancelled);
    {
        // The session state is read under the handle's own mutex, and the block releases it before
        // the handle is used again.
        std::lock_guard lock(h->mutex());
        EXPECT_EQ(h->state().last_stop, providers::StopReason::Cancelled);
    }
    // A ticket of a started prompt changes nothing; a new prompt runs normally.
    std::move(*t1).cancel();
    // Pushed only now, so that no prompt before the interrupt could have taken it.
    f.model->push(testing::answer("back"));
    auto [t5, r5] = h->send_prompt(prompt("again"));
    EXPECT_EQ(text_of(f.receive(r5)), "back");
    f.close(h);
}

TEST(SessionHandle, ResumedSessionKnowsItsStoredMessages) {
    Fixture f;
    f.model->push(testing::answer("stored answer"));
    const SessionChoice choice = f.fresh();
    std::string first_key;
    {
        // The first handle is closed and gone before the second opens the same folder, so what the
        // second knows has to come from the stored files.
        auto h = f.handle(choice);
        auto [t, r] = h->send_prompt(prompt("remember me", "client-1"));
        ASSERT_TRUE(t);
        first_key = t->key();
        EXPECT_EQ(text_of(f.receive(r)), "stored answer");
        f.close(h);
    }
    // The handle's stored user message carries the key only with an acceptance hook;
    // resume with an id the store wrote.
    auto resumed = session_files::resolve_saved_session(f.tmp / "sessions",
                                                        choice.dir.filename().string(), false);
    ASSERT_TRUE(resumed);
    auto h = f.handle(*resumed);
    // Started explicitly, so that the stored messages are loaded and announced before any prompt
    // is sent.
    auto started = f.rt.run(h->start());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_NE(h->control_state(), nullptr);
    const auto histories = testing::of_kind<events::History>(f.sink->events());
    ASSERT_FALSE(histories.empty());
    // The history event replaces what a listener shows instead of adding to it, and carries the
    // earlier prompt.
    EXPECT_TRUE(histories.back().replace);
    ASSERT_TRUE(histories.back().messages);
    EXPECT_NE(nlohmann::json(*histories.back().messages).dump().find("remember me"),
              std::string::npos);

    f.model->push(testing::answer("continued"));
    auto [t, r] = h->send_prompt(prompt("go on"));
    EXPECT_EQ(text_of(f.receive(r)), "continued");
    // The stored prompt must reach the model as well, not just the event sink.
    EXPECT_TRUE(f.last_request_has("remember me"));
    f.close(h);
}

TEST(SessionHandle, PromptWithHookIsRecognisedAfterResume) {
    Fixture f;
    f.model->push(testing::answer("done once"));
    const SessionChoice choice = f.fresh();
    auto hook = std::make_shared<std::function<boost::asio::awaitable<void>(std::string)>>(
        [](std::string) -> boost::asio::awaitable<void> { co_return; });
    {
        auto h = f.handle(choice);
        PromptRecord p = prompt("run once", "retry-key");
        p.hook = hook;
        auto [t, r] = h->send_prompt(std::move(p));
        EXPECT_EQ(text_of(f.receive(r)), "done once");
        f.close(h);
    }
    // Built by hand with the resumed flag set, so this test does not depend on the search for
    // saved sessions.
    auto h = f.handle(SessionChoice{choice.dir, true});
    ASSERT_TRUE(f.rt.run(h->start()));
    PromptRecord p = prompt("run once", "retry-key");
    p.hook = hook;
    auto [t, r] = h->send_prompt(std::move(p));
    EXPECT_FALSE(t);
    EXPECT_EQ(text_of(f.receive(r)), "no outcome");
    // One request in all: the repeated key was recognised from the stored messages and started no
    // second round. The script is empty by now, so a second round would also have shown up as an
    // error.
    EXPECT_EQ(f.model->requests().size(), 1u);
    f.close(h);
}

TEST(SessionHandle, FinishedBackgroundTaskStartsAnIdleRound) {
    Fixture f;
    // The command ends only once the first round is over, so its end can only reach the
    // model through a round of its own.
    f.model->push(
        testing::tool_calls({{{"command", "while [ ! -e go ]; do sleep 0.02; done; echo bg-output"},
                              {"background", true}}}));
    // The first round takes two replies, the tool call and this closing text; the third is left
    // for the idle round.
    f.model->push(testing::answer("started"));
    f.model->push(testing::answer("noted the result"));
    auto h = f.handle(f.fresh());
    auto [t, r] = h->send_prompt(prompt("start a job"));
    EXPECT_EQ(text_of(f.receive(r)), "started");
    // Creates the file the command polls for by relative name in the workspace. It must come after
    // the first reply is received, or the task could end while that round still runs and be
    // reported there.
    std::ofstream(f.tmp / "work" / "go") << "";
    auto idle = f.listener->wait_one();
    ASSERT_TRUE(idle);
    EXPECT_EQ(text_of(f.receive(*idle)), "noted the result");
    EXPECT_TRUE(f.last_request_has("[Brelk Code notification] Background task "));
    EXPECT_TRUE(f.last_request_has("bg-output"));
    f.close(h);
}

TEST(SessionHandle, SessionNoticesWakeOnlyWithTheirFlag) {
    Fixture f;
    f.model->push(testing::answer("hello"));
    f.model->push(testing::answer("woken"));
    auto h = f.handle(f.fresh());
    // Without the flag the notice waits for the next prompt. Had it started a round of its own,
    // that round would have taken "hello" and the prompt would have got "woken".
    h->push_notice("quiet note", false);
    auto [t, r] = h->send_prompt(prompt("hi"));
    EXPECT_EQ(text_of(f.receive(r)), "hello");
    EXPECT_TRUE(f.last_request_has("quiet note"));
    // With the flag it starts a round without any prompt, so the reply can only be reached through
    // the listener.
    h->push_notice("wake up note", true);
    auto idle = f.listener->wait_one();
    ASSERT_TRUE(idle);
    EXPECT_EQ(text_of(f.receive(*idle)), "woken");
    EXPECT_TRUE(f.last_request_has("wake up note"));
    f.close(h);
}

TEST(GoalNotice, ContinuationTextAndLimit) {
    // The notice names the round about to start, one more than the number passed in: 1 gives
    // "round 2 of 6".
    EXPECT_EQ(goal_continuation_notice(1, true),
              "[Brelk Code notification] Goal not yet achieved. This is goal round 2 of 6. "
              "Continue toward the "
              "original goal, then report GOAL_STATUS again.");
    EXPECT_EQ(goal_continuation_notice(3, false), std::nullopt);
}

TEST(RuntimeNotices, JoinsTheNonBlankTexts) {
    EXPECT_EQ(join_runtime_notices(std::string("a"), std::string("b")), "a\nb");
    // A text of only white space is dropped together with its separator, so no stray line break is
    // left; with nothing to join the result is no value, not an empty string.
    EXPECT_EQ(join_runtime_notices(std::string(" "), std::string("b")), "b");
    EXPECT_EQ(join_runtime_notices(std::string("a"), std::nullopt), "a");
    EXPECT_EQ(join_runtime_notices(std::nullopt, std::string("\n")), std::nullopt);
}

}  // namespace
}  // namespace brelk::session::agent_loop
