/*
 * Drives inspect_subagent through both of its commands: listing subagents over a link kept in a
 * SubagentLinkSlot, and inspecting one over a link of its own. Each test scripts a FakeAgent,
 * hands an Opener to run(), and then judges link reuse by the Opener's count and link shutdown by
 * the agent's exit log. Scripted replies given as an array are used up one per request and start
 * again with each new child, which is what the retry tests rely on. A test that leaves a link in
 * the slot calls drop() or drop_idle() before it ends.
 */
#include "brelk/tov_sessions/acp_subagents.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/acp.hpp"
#include "brelk/tov_sessions/feed_row.hpp"
#include "link_test_support.hpp"

namespace brelk::sessions {
namespace {

using testing::FakeAgent;
using testing::IoThread;
using testing::Json;
using namespace std::chrono_literals;

// IDs of 32 characters that pass the ID check, unlike "xyz", which the tests below use as a
// malformed one.
const std::string kAgent(32, 'a');
const std::string kSub(32, 'b');
const std::string kOther(32, 'c');

Json listing(std::vector<Json> sessions) {
    return Json{{"result", {{"sessions", std::move(sessions)}}}};
}
// Title and running are taken as Json, not as string and bool, so that a test can script a value
// of the wrong type, such as the text "true".
Json entry(const std::string& id, Json title, Json running) {
    return Json{{"sessionId", id}, {"title", std::move(title)}, {"running", std::move(running)}};
}
// Builds a session/update notification with a single text block, in the shape that inspection
// turns into a feed row.
Json update(const std::string& session, const std::string& kind, const std::string& text) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "session/update"},
                {"params",
                 {{"sessionId", session},
                  {"update",
                   {{"sessionUpdate", kind},
                    {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}}};
}

// Opens links to the fake agent as a catalogue link does (start, initialize) and
// counts them; `folders` records the folders asked for.
struct Opener {
    // Held by reference: the agent and the IoThread must outlive the Opener.
    const FakeAgent& agent;
    IoThread& io;
    // Atomic because the opener coroutine runs on the io thread while the test thread reads the
    // count.
    std::atomic<int> opened{0};
    std::vector<std::string> folders;

    acp::LinkOpener make() {
        // The coroutine body reaches the Opener through the captured pointer after this call has
        // returned, so the function object and the Opener must both stay alive until the awaited
        // work is done. run() ensures this by blocking.
        return [this](std::string folder, acp::MessageSink sink)
                   -> boost::asio::awaitable<acp::AcpResult<std::shared_ptr<acp::Connection>>> {
            // Counted before the spawn, so a failed attempt counts as well and an expected count
            // of 0 means that no link was even asked for.
            ++opened;
            folders.push_back(folder);
            auto link =
                acp::spawn_agent(io.executor(), agent.launch(), agent.tmp().path().string(),
                                 AgentOptions::defaults(), std::move(sink), agent.environment());
            if (!link) co_return std::unexpected(link.error());
            if (auto ok = co_await acp::initialize(**link); !ok) {
                // The child is already running when initialize fails, so it is shut down here
                // before the error goes back; the caller gets no link it could end itself.
                co_await (*link)->shutdown();
                co_return std::unexpected(ok.error());
            }
            co_return *link;
        };
    }
};

tov::TovCommand command(std::string action, std::vector<std::string> ancestry = {}) {
    tov::TovCommand c;
    c.action = std::move(action);
    c.ancestry = std::move(ancestry);
    return c;
}

// Each call makes a new opener function, but all of them add to the same Opener, so its count
// covers every request made in a test.
Result<tov::CommandReply> run(IoThread& io, acp::SubagentLinkSlot& slot, Opener& opener,
                              std::string folder, std::optional<std::string> agent_id,
                              tov::TovCommand c) {
    return io.run(acp::inspect_subagent(slot, opener.make(), std::move(folder), std::move(agent_id),
                                        std::move(c)));
}

// Ends the kept link so that no child outlives the test.
void drop(IoThread& io, acp::SubagentLinkSlot& slot) {
    // Passing a time one hour ahead with an idle limit of zero makes any kept link count as
    // overdue.
    io.run(slot.drop_idle(std::chrono::steady_clock::now() + 1h, 0s));
}

TEST(InspectSubagent, RefusesBadRequestsBeforeAnyChildStarts) {
    FakeAgent agent;
    IoThread io;
    acp::SubagentLinkSlot slot;
    Opener opener{agent, io};
    const struct {
        tov::TovCommand command;
        std::optional<std::string> agent_id;
        std::string text;
    } cases[] = {
        {command("subagents", {"xyz"}), kAgent, "Invalid subagent ancestry."},
        {command("inspect-subagent", std::vector<std::string>(33, kSub)), kAgent,
         "Invalid subagent ancestry."},
        {command("inspect-subagent"), kAgent, "Select a subagent to inspect."},
        {command("inspect-subagent", {kSub}), std::nullopt,
         tov::tov_text::text("MissingSessionId")},
        {command("subagents", {kSub}), std::nullopt, tov::tov_text::text("MissingSessionId")},
        {command("subagents"), std::string(), tov::tov_text::text("MissingSessionId")},
    };
    for (const auto& c : cases) {
        auto reply = run(io, slot, opener, "/p", c.agent_id, c.command);
        ASSERT_FALSE(reply) << c.command.action;
        EXPECT_EQ(reply.error().message, c.text);
    }
    EXPECT_EQ(opener.opened, 0);
}

// With neither agent ID nor ancestry there is nothing to ask about, so the reply holds a present
// but empty list and no child is started.
TEST(InspectSubagent, ListingWithoutAgentIdIsEmptyWithoutChild) {
    FakeAgent agent;
    IoThread io;
    acp::SubagentLinkSlot slot;
    Opener opener{agent, io};
    auto reply = run(io, slot, opener, "/p", std::nullopt, command("subagents"));
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_TRUE(reply->subagents.has_value());
    EXPECT_TRUE(reply->subagents->empty());
    EXPECT_EQ(opener.opened, 0);
}

TEST(InspectSubagent, ListingsShareOneChildPerFolder) {
    FakeAgent agent(Json{{"methods",
                          {{"session/subagents", listing({entry(kSub, "Sub", true),
                                                          entry(kOther, "Other", "true")})}}}});
    IoThread io;
    acp::SubagentLinkSlot slot;
    Opener opener{agent, io};
    auto first = run(io, slot, opener, "/work/p", kAgent, command("subagents"));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first->subagents,
              (std::vector<tov::SubagentInfo>{{kSub, "Sub", true}, {kOther, "Other", false}}));
    EXPECT_FALSE(first->accepted);
    // The folder differs from the first only in case and still reuses the link, so the folder
    // comparison ignores case.
    auto second = run(io, slot, opener, "/WORK/P", kAgent, command("subagents", {kSub}));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(opener.opened, 1);
    const auto log = agent.log();
    // Both listings went to the same child, so one log holds them; the flag shows that the
    // ancestry of the second request really was sent.
    bool saw_ancestry = false;
    for (const std::string& line : log.lines) {
        const Json message = Json::parse(line);
        if (message.value("method", "") != "session/subagents") continue;
        EXPECT_EQ(message["params"]["sessionId"], kAgent);
        if (message["params"]["ancestry"] == Json::array({kSub})) saw_ancestry = true;
    }
    EXPECT_TRUE(saw_ancestry);

    // Another folder replaces the kept link.
    auto third = run(io, slot, opener, "/work/q", kAgent, command("subagents"));
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(opener.opened, 2);
    drop(io, slot);
    // One exit comes from the first link being replaced, the other from drop().
    EXPECT_EQ(agent.process_log()->exits().size(), 2u);
}

// The scripted error is followed by a good reply. Had the first call been retried, it would have
// succeeded with the empty listing; its failure shows the error was passed straight on, and the
// count of 1 shows the second call used the same link.
TEST(InspectSubagent, AgentErrorKeepsTheLinkAndIsNotRetried) {
    FakeAgent agent(
        Json{{"methods",
              {{"session/subagents",
                Json::array({Json{{"error", {{"code", -32002}, {"message", "Session not found."}}}},
                             listing({})})}}}});
    IoThread io;
    acp::SubagentLinkSlot slot;
    Opener opener{agent, io};
    auto failed = run(io, slot, opener, "/p", kAgent, command("subagents"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Session not found.");
    auto next = run(io, slot, opener, "/p", kAgent, command("subagents"));
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(opener.opened, 1);
    drop(io, slot);
}

TEST(InspectSubagent, ReusedLinkThatTimesOutIsReplacedOnceAndFreshOneIsNot) {
    // Every child answers its first listing and never its second.
    FakeAgent agent(Json{{"methods",
                          {{"session/subagents", Json::array({listing({entry(kSub, "Sub", false)}),
                                                              Json{{"noAnswer", true}}})}}}});
    IoThread io;
    // A 300 ms request limit keeps the unanswered requests short.
    acp::SubagentLinkSlot slot(300ms);
    Opener opener{agent, io};
    ASSERT_TRUE(run(io, slot, opener, "/p", kAgent, command("subagents")));
    // Child 1 has used up its one answer, so this request times out and is sent again to child 2,
    // whose first answer succeeds.
    auto retried = run(io, slot, opener, "/p", kAgent, command("subagents"));
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(opener.opened, 2);
    // The fresh link's second request times out, is retried on a third child, which answers.
    auto again = run(io, slot, opener, "/p", kAgent, command("subagents"));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(opener.opened, 3);
    drop(io, slot);

    // Here the very first request on a new link goes unanswered. A retry is meant for links that
    // may have gone stale while kept, so this timeout is returned after one child, and that child
    // has already ended without drop().
    FakeAgent silent(Json{{"methods", {{"session/subagents", Json{{"noAnswer", true}}}}}});
    acp::SubagentLinkSlot fresh_slot(300ms);
    Opener fresh{silent, io};
    auto timed_out = run(io, fresh_slot, fresh, "/p", kAgent, command("subagents"));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message, "ACP request 'session/subagents' timed out");
    EXPECT_EQ(fresh.opened, 1);
    EXPECT_EQ(silent.process_log()->exits().size(), 1u);
}

TEST(InspectSubagent, ListingRepliesAreChecked) {
    // One case per check on a listing reply: the sessions member itself, the form of each ID, and
    // the presence of a title.
    const struct {
        Json step;
        std::string text;
    } cases[] = {
        {Json{{"result", Json::object()}}, "Missing ACP subagent list."},
        {listing({entry("xyz", "t", true)}), "Invalid ACP subagent ID."},
        {listing({Json{{"sessionId", kSub}, {"running", true}}}), "Missing ACP subagent title."},
    };
    for (const auto& c : cases) {
        FakeAgent agent(Json{{"methods", {{"session/subagents", c.step}}}});
        IoThread io;
        acp::SubagentLinkSlot slot;
        Opener opener{agent, io};
        auto reply = run(io, slot, opener, "/p", kAgent, command("subagents"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, c.text);
        drop(io, slot);
    }
}

// The last ID in the ancestry, kSub, is the one inspected; kOther is its ancestor. The updates
// listed under "before" arrive ahead of the reply, so rows must be collected while the request is
// still pending, and the ancestor's update is left out.
TEST(InspectSubagent, InspectionCollectsTheSubagentsRowsOnItsOwnLink) {
    FakeAgent agent(
        Json{{"methods",
              {{"session/inspect_subagent",
                Json{{"result", {{"title", "Reviewer"}}},
                     {"before", Json::array({update(kSub, "user_message", "first"),
                                             update(kOther, "agent_message", "not mine"),
                                             update(kSub, "agent_message", "second")})}}}}}});
    IoThread io;
    acp::SubagentLinkSlot slot;
    Opener opener{agent, io};
    auto reply = run(io, slot, opener, "/p", kAgent, command("inspect-subagent", {kOther, kSub}));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->title, "Reviewer");
    ASSERT_TRUE(reply->rows.has_value());
    std::vector<std::pair<std::string, std::string>> rows;
    // Rows come back as serialised JSON and are read again here, which also checks that each is a
    // valid feed row.
    for (const auto& raw : *reply->rows) {
        auto row = FeedRow::deserialize(raw.json);
        ASSERT_TRUE(row) << raw.json;
        rows.emplace_back(row->kind, row->text);
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"user", "first"},
                                                                      {"agent", "second"}}));
    // The inspection ended its own child before returning, and the slot was never given the link.
    EXPECT_EQ(agent.process_log()->exits().size(), 1u);
    EXPECT_FALSE(slot.try_lock()->entry().has_value());

    const auto log = agent.log();
    // Guards the checks in the loop below, which would pass unnoticed if no such request had been
    // logged.
    bool sent = false;
    for (const std::string& line : log.lines) {
        const Json message = Json::parse(line);
        if (message.value("method", "") != "session/inspect_subagent") continue;
        sent = true;
        EXPECT_EQ(message["params"]["ancestry"], Json::array({kOther, kSub}));
        EXPECT_EQ(message["params"]["omitInherited"], true);
    }
    EXPECT_TRUE(sent);
}

// A title of the wrong type, here the number 7, is treated as missing. The exit log shows that the
// link is closed on this error path too.
TEST(InspectSubagent, InspectionReplyWithoutTitleFailsAfterTheChildEnded) {
    FakeAgent agent(
        Json{{"methods", {{"session/inspect_subagent", Json{{"result", {{"title", 7}}}}}}}});
    IoThread io;
    acp::SubagentLinkSlot slot;
    Opener opener{agent, io};
    auto reply = run(io, slot, opener, "/p", kAgent, command("inspect-subagent", {kSub}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "Missing ACP subagent title.");
    EXPECT_EQ(agent.process_log()->exits().size(), 1u);
}

TEST(SubagentLinkSlot, DropIdleKeepsARecentLinkAndEndsAnOldOne) {
    FakeAgent agent(Json{{"methods", {{"session/subagents", listing({})}}}});
    IoThread io;
    acp::SubagentLinkSlot slot;
    Opener opener{agent, io};
    ASSERT_TRUE(run(io, slot, opener, "/p", kAgent, command("subagents")));
    // The current time is passed in, so the test need not sleep: just after use the link is idle
    // for nearly 0 s and stays, while 121 s ahead it exceeds the 120 s limit and is ended.
    io.run(slot.drop_idle(std::chrono::steady_clock::now(), 120s));
    EXPECT_TRUE(slot.try_lock()->entry().has_value());
    io.run(slot.drop_idle(std::chrono::steady_clock::now() + 121s, 120s));
    EXPECT_FALSE(slot.try_lock()->entry().has_value());
    EXPECT_EQ(agent.process_log()->exits().size(), 1u);
}

}  // namespace
}  // namespace brelk::sessions
