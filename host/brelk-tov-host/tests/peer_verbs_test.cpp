// The peer-message verbs through the dispatcher, over a real peer-messages.sqlite,
// with fake sessions whose agents record the notices they take.
#include "verbs/peer_verbs.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "board_peer_verbs_support.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::host {
namespace {

using testing::BoardPeerHub;
using testing::error_of;
using testing::SentNotice;

// Gives the ids in the order the outcome lists them. A failed outcome and one without a message
// list both give an empty vector, so a refused read shows up in the caller as a wrong count.
std::vector<std::int64_t> message_ids(const links::CommandOutcome& outcome) {
    std::vector<std::int64_t> out;
    if (outcome && outcome->peer_messages) {
        for (const auto& m : *outcome->peer_messages) out.push_back(m.id);
    }
    return out;
}

// Running sessions come before idle ones, and within a state the later activity comes first: d (3)
// before b (1), then c (5) before a (1). f is archived and g belongs to another project, so
// neither is listed.
TEST(PeerVerbs, PeersListsLiveSessionsRunningFirstThenLatestActivity) {
    BoardPeerHub h;
    // Times are offsets from one fixed moment, so the order depends on the numbers given here and
    // not on when the test runs.
    const auto at = [](int seconds) {
        return tov::codec::UtcTime{} + std::chrono::seconds(1'700'000'000 + seconds);
    };
    h.add("a", "A")->update([&](tov::SessionView& v) { v.last_activity_utc = at(1); });
    h.add("b", "B", "running")->update([&](tov::SessionView& v) { v.last_activity_utc = at(1); });
    h.add("c", "C")->update([&](tov::SessionView& v) {
        v.last_activity_utc = at(5);
        v.role = "git";
        v.current_task = "merging";
    });
    h.add("d", "D", "running")->update([&](tov::SessionView& v) { v.last_activity_utc = at(3); });
    // A session without an activity time must still be listed, after the idle sessions that have
    // one.
    h.add("e", "E")->update([&](tov::SessionView& v) { v.last_activity_utc.reset(); });
    h.add("f", "F")->update([&](tov::SessionView& v) { v.archived = true; });
    h.add("g", "G", "running", "/work/other");
    // The asking session is named here and is still expected in the list: a peer list includes the
    // caller.
    auto outcome = h.run("msg-peers", [](tov::TovCommand& c) { c.session = "a"; });
    ASSERT_TRUE(outcome) << outcome.error().message;
    std::vector<std::string> order;
    for (const auto& p : *outcome->peers) order.push_back(p.id + ":" + p.state);
    EXPECT_EQ(order,
              (std::vector<std::string>{"d:running", "b:running", "c:idle", "a:idle", "e:idle"}));
    // Index 2 is c, the first idle session after the two running ones. Its role and current task
    // must come through along with id, title and state.
    EXPECT_EQ((*outcome->peers)[2], (tov::PeerSessionInfo{"c", "C", "idle", "git", "merging"}));
}

TEST(PeerVerbs, ReadLimitsFiltersAndOrder) {
    BoardPeerHub h;
    // Message i gets id i + 1, so the project holds ids 1 to 520. Those with i divisible by 5 are
    // direct messages to s3 (ids 1, 6, 11 up to 516, 104 in all); the rest go to the channel.
    for (int i = 0; i < 520; ++i) {
        tov::PeerMessageRequest request;
        request.body = "m" + std::to_string(i);
        request.from_session_id = i % 2 == 0 ? "s1" : "s2";
        if (i % 5 == 0) request.to_session_id = "s3";
        ASSERT_TRUE(h.peers->post_message(h.project, request));
    }
    // Posted last, so it would be the newest message in the reads below if the project filter let
    // it through.
    ASSERT_TRUE(h.peers->post_message("/work/other", tov::PeerMessageRequest{.body = "elsewhere"}));
    struct Case {
        std::function<void(tov::TovCommand&)> fill;
        std::size_t count;
        std::int64_t first, last;
    };
    const std::vector<Case> cases{
        {[](tov::TovCommand& c) { c.limit = 0; }, 100, 421, 520},
        {[](tov::TovCommand& c) { c.limit = 10'000; }, 500, 21, 520},
        {[](tov::TovCommand& c) { c.peer_message_query = tov::PeerMessageQuery{.limit = 0}; }, 100,
         421, 520},
        // Direct messages of the project: every fifth.
        {[](tov::TovCommand& c) {
             c.peer_message_query = tov::PeerMessageQuery{.direct_only = true, .limit = 500};
         },
         104, 1, 516},
        // A session sees the channel, its own and those sent to it.
        {[](tov::TovCommand& c) {
             // The limit counts from the newest end: 518, 519 and 520 are channel messages, which
             // s3 may see although none is addressed to it.
             c.limit = 3;
             c.session = "s3";
         },
         3, 518, 520},
        {[](tov::TovCommand& c) {
             // The blanks around the session id must be trimmed for it to match. after_id is
             // exclusive, and the direct messages above 500 are 501, 506, 511 and 516.
             c.peer_message_query =
                 tov::PeerMessageQuery{.session_id = " s3 ", .after_id = 500, .direct_only = true};
         },
         4, 501, 516},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto ids = message_ids(h.run("msg-read", cases[i].fill));
        // This has to stop the test on a wrong count, because front() and back() below may not be
        // called on an empty vector.
        ASSERT_EQ(ids.size(), cases[i].count);
        EXPECT_EQ(ids.front(), cases[i].first);
        EXPECT_EQ(ids.back(), cases[i].last);
        // The newest messages are chosen, but they are handed over oldest first.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    }
}

TEST(PeerVerbs, PostStoresAndQueuesNoticesForEveryOtherSession) {
    BoardPeerHub h;
    h.add("s1", "Author", "running");
    h.add("s2", "Peer", "running");
    h.add("s3", "Idle");
    h.add("s4", "Archived")->update([](tov::SessionView& v) { v.archived = true; });
    h.add("s5", "Elsewhere", "idle", "/work/other");
    // These agents could take a notice at once, s2's even while running. That gives the check that
    // nothing was sent its meaning.
    h.agents.taking = {"s1", "s2", "s3"};

    auto post = h.run("msg-post", [](tov::TovCommand& c) {
        c.session = "s1";
        c.text = "  hello all ";
    });
    ASSERT_TRUE(post) << post.error().message;
    // The outcome's id is the message id as text; this is the first message in a fresh store.
    EXPECT_EQ(post->id, "1");
    EXPECT_EQ(post->peer_message->body, "hello all");
    EXPECT_EQ(post->peer_message->from_session_id, "s1");
    EXPECT_EQ(post->peer_message->from_title, "Author");
    // No recipient is what makes it a channel message. The body has lost its outer blanks by now,
    // and the sender's title comes from the session, as the command gave only its id.
    EXPECT_FALSE(post->peer_message->to_session_id);
    const std::string notice = "[Project Channel #1 \u00b7 Author]: hello all";
    // The author gets no notice of its own post. take() also empties a queue, which the checks
    // after the second post rely on.
    EXPECT_TRUE(h.hub->peers().take("s1").empty());
    EXPECT_EQ(h.hub->peers().take("s2"), std::vector<std::string>{notice});
    EXPECT_EQ(h.hub->peers().take("s3"), std::vector<std::string>{notice});
    EXPECT_TRUE(h.hub->peers().take("s4").empty());
    EXPECT_TRUE(h.hub->peers().take("s5").empty());
    EXPECT_TRUE(h.agents.sent().empty());  // queued, never sent at once

    // From the user, to every live session; the payload's recipient is dropped.
    auto from_user = h.run("msg-post", [](tov::TovCommand& c) {
        // No session is named, so the sender becomes "user". No session is the author then, and s1
        // gets this notice too.
        c.peer_message = tov::PeerMessageRequest{.body = "from me", .to_session_id = "s2"};
    });
    ASSERT_TRUE(from_user) << from_user.error().message;
    EXPECT_EQ(from_user->peer_message->from_session_id, "user");
    EXPECT_FALSE(from_user->peer_message->to_session_id);
    const std::string user_notice = "[Project Channel #2 \u00b7 User]: from me";
    // Exactly one notice in each queue: the first post's notices were taken above, and s2 gets no
    // second copy for being named as recipient.
    for (const char* id : {"s1", "s2", "s3"})
        EXPECT_EQ(h.hub->peers().take(id), std::vector<std::string>{user_notice});

    // Blank text is trimmed to nothing and refused like missing text; neither attempt may leave a
    // notice behind.
    EXPECT_EQ(error_of(h.run("msg-post", [](tov::TovCommand& c) { c.text = "  "; })),
              "Message body cannot be empty.");
    EXPECT_EQ(error_of(h.run("msg-post")), "Message body cannot be empty.");
    EXPECT_TRUE(h.hub->peers().take("s2").empty());
    EXPECT_EQ(error_of(h.run("msg-nope")), "Unknown messaging command 'msg-nope'.");
}

// A target may be a full id, the start of an id or a title, the last two in any letter case.
// Archived sessions and those of other projects are reported exactly like ids that do not exist.
TEST(PeerVerbs, SendFindsItsTarget) {
    BoardPeerHub h;
    h.add("abc111", "Parser");
    h.add("abc222", "Lexer");
    h.add("def333", "Old")->update([](tov::SessionView& v) { v.archived = true; });
    h.add("xyz444", "Other project", "idle", "/work/other");
    struct Case {
        std::string target;
        // Compared with error_of() for successful sends as well, which gives an empty string for
        // them.
        std::string error;  // empty: sent to `to`
        std::string to = {};
    };
    // "ABC2" fits only abc222, while "abc" starts both abc111 and abc222 and must be refused
    // rather than sent to one of them. "lexer" is no id prefix here and is found by title.
    const std::vector<Case> cases{
        {"abc111", "", "abc111"},
        {"ABC2", "", "abc222"},
        {"lexer", "", "abc222"},
        {"abc", "Target 'abc' matched multiple sessions; specify a fuller session ID."},
        {"def333", "Peer session 'def333' was not found in this project."},
        {"xyz444", "Peer session 'xyz444' was not found in this project."},
        {"zzz", "Peer session 'zzz' was not found in this project."},
        {"   ", "Target session ID is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto outcome = h.run("msg-send", [&](tov::TovCommand& command) {
            command.key = c.target;
            command.text = "hi";
        });
        EXPECT_EQ(error_of(outcome), c.error);
        if (outcome) {
            EXPECT_EQ(outcome->peer_message->to_session_id, c.to);
        }
    }
    // A missing key is answered like a blank one.
    EXPECT_EQ(error_of(h.run("msg-send")), "Target session ID is required.");
    // Empties what the cases above queued for abc111, so that the last check sees only what the
    // refused sends would add.
    static_cast<void>(h.hub->peers().take("abc111"));
    // The payload's target wins over the key; a blank body is refused after the lookup.
    EXPECT_EQ(error_of(h.run("msg-send",
                             [](tov::TovCommand& c) {
                                 // The key names a session that exists, so the error about
                                 // "nobody" can only come from the payload's target.
                                 c.key = "abc111";
                                 c.peer_message = tov::PeerMessageRequest{
                                     .body = "x", .to_session_id = "nobody"};
                             })),
              "Peer session 'nobody' was not found in this project.");
    EXPECT_EQ(error_of(h.run("msg-send", [](tov::TovCommand& c) { c.key = "abc111"; })),
              "Message body cannot be empty.");
    EXPECT_TRUE(h.hub->peers().take("abc111").empty());
}

// Three ways to deliver a direct message: straight to an agent that takes it, into the queue, or
// as a command that wakes the session. `accepted` is false only for the queued one among these.
TEST(PeerVerbs, SendDeliversWakesOrQueues) {
    BoardPeerHub h;
    h.add("s1", "Sender", "running");
    auto running = h.add("s2", "Busy", "running");
    auto connected = h.add("s3", "Connected");
    auto unconnected = h.add("s4", "Asleep");
    // s4 is left out: its agent takes nothing, so a message for it has to be queued or wake it.
    h.agents.taking = {"s2", "s3"};
    const auto send = [&](std::string to, bool wake, std::string session = "s1") {
        return h.run("msg-send", [&](tov::TovCommand& c) {
            c.session = session;
            c.key = to;
            c.text = "ping";
            c.wake_if_idle = wake;
        });
    };
    // Running: at once. Idle with an agent: at once, not woken. Idle without: queued, or woken.
    auto r2 = send("s2", true);
    ASSERT_TRUE(r2);
    EXPECT_TRUE(r2->accepted);
    auto r3 = send("s3", false);
    ASSERT_TRUE(r3);
    EXPECT_TRUE(r3->accepted);
    auto r4 = send("s4", false);
    ASSERT_TRUE(r4);
    // The send succeeded and the message is stored, but it only waits in the queue.
    EXPECT_FALSE(r4->accepted);
    const std::string n1 = "[Direct Message #1 from Sender (s1)]: ping";
    const std::string n2 = "[Direct Message #2 from Sender (s1)]: ping";
    const std::string n3 = "[Direct Message #3 from Sender (s1)]: ping";
    // Message ids run on across recipients, so the notices to s2 and s3 carry 1 and 2, and the
    // queued one for s4 carries 3.
    EXPECT_EQ(h.agents.sent(), (std::vector<SentNotice>{{"s2", n1}, {"s3", n2}}));
    // Taking it also empties s4's queue, so the check after the waking send can show that nothing
    // more was added.
    EXPECT_EQ(h.hub->peers().take("s4"), std::vector<std::string>{n3});
    // s2 was sent to with wake_if_idle set, yet gets no command, because a running session needs
    // no waking.
    EXPECT_TRUE(running->commands().empty());
    EXPECT_TRUE(connected->commands().empty());

    // Woken: a system instruction "send" with a fresh key, waiting for the command lock.
    auto r5 = h.run("msg-send", [](tov::TovCommand& c) {
        // The wake flag comes from the payload here, not from the command. With no sender given,
        // the message is from the user.
        c.peer_message =
            tov::PeerMessageRequest{.body = "wake up", .to_session_id = "s4", .wake_if_idle = true};
    });
    ASSERT_TRUE(r5) << r5.error().message;
    EXPECT_TRUE(r5->accepted);
    EXPECT_EQ(r5->peer_message->from_session_id, "user");
    EXPECT_EQ(r5->peer_message->to_title, "Asleep");
    const auto commands = unconnected->commands();
    // Must hold before commands[0] is read.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].action, "send");
    EXPECT_EQ(commands[0].session, "s4");
    EXPECT_EQ(commands[0].project, h.project);
    EXPECT_EQ(commands[0].text, "[Direct Message #4 from User (user)]: wake up");
    EXPECT_TRUE(commands[0].system_instruction);
    // The key is optional, so its presence is tested before it is read.
    EXPECT_TRUE(commands[0].key && tov::local::is_hex_id(*commands[0].key));
    EXPECT_EQ(unconnected->waits(),
              std::vector<links::CommandLockWait>{links::CommandLockWait::wait});
    // The notice travelled as the command's text; queueing it too would show the session the same
    // message twice.
    EXPECT_TRUE(h.hub->peers().take("s4").empty());

    // A sender without a title is labelled by its id alone.
    auto r6 = h.run("msg-send", [](tov::TovCommand& c) {
        // "ghost" is no session of the hub, so no title can be found and the label is "ghost"
        // instead of the "Sender (s1)" form. No wake is asked for, so s4 gets it by queue.
        c.peer_message =
            tov::PeerMessageRequest{.body = "x", .from_session_id = "ghost", .to_session_id = "s4"};
    });
    ASSERT_TRUE(r6);
    EXPECT_EQ(h.hub->peers().take("s4"),
              std::vector<std::string>{"[Direct Message #5 from ghost]: x"});
}

}  // namespace
}  // namespace brelk::host
