// Finding sessions in the hub's catalogue and the routine sends, over fake sessions.
#include "sessions/session_lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "brelk/common/blocking.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "hub_fakes.hpp"

namespace brelk::host {
namespace {

namespace asio = boost::asio;
using test_support::run_coroutine;
using testing::add_session;
using testing::FakeServices;
using testing::make_hub;
using testing::session_view;

// Drains one walk over the catalogue and returns the ids sorted, so the expectations below don't
// depend on the order in which the walk meets the sessions. `next` must give an empty result at
// the end of the walk, or the loop would never finish. The sessions are touched only inside the
// with_state callback; what leaves it is copied id strings.
template <class Next>
std::vector<std::string> ids_of(sessions::SessionHub& hub, Next next) {
    return hub.with_state([&](const sessions::HubState& state) {
        std::vector<std::string> ids;
        // The cursor holds the position of the walk. It is passed by reference, so each call goes
        // on after the session that the call before it returned.
        auto cursor = sessions::walk(state);
        while (auto session = next(cursor)) ids.push_back(session->view().id);
        std::sort(ids.begin(), ids.end());
        return ids;
    });
}

// The session id is compared exactly and the project path without regard to case: "a" under
// "/work/proj" is found, "A" under "/Work/Proj" is not. A trailing slash makes it a different
// path.
TEST(SessionLookups, ProjectSessionIgnoresLetterCaseButNotSeparators) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    add_session(*hub, session_view("a", "/Work/Proj"));
    auto archived = session_view("b", "/Work/Proj");
    archived.archived = true;
    add_session(*hub, archived);
    hub->with_state([](const sessions::HubState& state) {
        EXPECT_TRUE(sessions::find_project_session(state, std::string("a"), "/work/proj"));
        EXPECT_FALSE(sessions::find_project_session(state, std::string("a"), "/Work/Proj/"));
        EXPECT_FALSE(sessions::find_project_session(state, std::string("A"), "/Work/Proj"));
        // Without an id nothing is found, although the project has sessions.
        EXPECT_FALSE(sessions::find_project_session(state, std::nullopt, "/Work/Proj"));
        // An archived session is still found by its id, unlike in the git and flow lookups of the
        // next test.
        EXPECT_TRUE(sessions::find_project_session(state, std::string("b"), "/Work/Proj"));
        const auto missing = sessions::require_project_session(state, std::string("a"), "/other");
        // ASSERT_FALSE returns from the lambda, not from the test. It has to come first, because
        // error() is read from the same result on the next step.
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "Project session not found.");
    });
    const FakeServices none;
    auto empty = make_hub(none);
    empty->with_state([](const sessions::HubState& state) {
        EXPECT_FALSE(sessions::find_project_session(state, std::string("a"), "/Work/Proj"));
    });
}

// Each git session misses one condition for "/p": "a" belongs to the project but is archived, "b"
// is live but belongs to "/q". The flow session "c" is the one that can be found.
TEST(SessionLookups, GitAndFlowSessionsAreLiveOnesOfTheProject) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto archived_git = session_view("a", "/p");
    archived_git.role = "git";
    archived_git.archived = true;
    add_session(*hub, archived_git);
    auto other_git = session_view("b", "/q");
    other_git.role = "git";
    add_session(*hub, other_git);
    auto flow = session_view("c", "/p");
    flow.flow_path = "/p/Flows/A.brelkflow";
    add_session(*hub, flow);
    hub->with_state([](const sessions::HubState& state) {
        EXPECT_FALSE(sessions::find_git_session(state, "/p"));
        // "b" is stored under "/q", so this shows that the project is compared ignoring case here
        // too.
        EXPECT_TRUE(sessions::find_git_session(state, "/Q"));
        // Both arguments differ in case from the stored "/p" and "/p/Flows/A.brelkflow", so
        // neither comparison may be exact.
        const auto found = sessions::find_flow_session(state, "/P", "/p/flows/a.brelkflow");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->view().id, "c");
        EXPECT_FALSE(sessions::find_flow_session(state, "/p", "/p/flows/b.brelkflow"));
    });
}

// An author is either the word for the user, recognised here in capitals and answered as "User",
// or the id of a session, answered with that session's title. Being archived does not hide the
// title, since old entries still need a name to show.
TEST(SessionLookups, AuthorTitle) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto archived = session_view("a", "/p", "Old work");
    archived.archived = true;
    add_session(*hub, archived);
    EXPECT_EQ(sessions::author_title(*hub, "/p", std::string("USER")), "User");
    EXPECT_EQ(sessions::author_title(*hub, "/p", std::string("a")), "Old work");
    // The session exists, but under "/p": a title is not given across projects.
    EXPECT_EQ(sessions::author_title(*hub, "/q", std::string("a")), std::nullopt);
    // A blank author counts as no author, just like the missing one below.
    EXPECT_EQ(sessions::author_title(*hub, "/p", std::string("  ")), std::nullopt);
    EXPECT_EQ(sessions::author_title(*hub, "/p", std::nullopt), std::nullopt);
}

// For the author "author" in "/p", each session except "peer" fails exactly one condition: it is
// the author, lies in another project, is archived, or is idle. A broken condition therefore adds
// a recognisable id to the result.
TEST(SessionLookups, OtherRunningSessionsSkipOtherProjectsArchivedAndTheAuthor) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    const auto running = [](std::string id, std::string project, bool archived = false) {
        auto view = session_view(std::move(id), std::move(project));
        view.state = "running";
        view.archived = archived;
        return view;
    };
    add_session(*hub, running("author", "/p"));
    add_session(*hub, running("other-project", "/q"));
    add_session(*hub, running("archived", "/p", true));
    add_session(*hub, running("peer", "/p"));
    // This walk compares the project exactly, unlike the lookups of a single session above, so
    // "/P" must stay out of the results for "/p".
    add_session(*hub, running("case-twin", "/P"));  // another folder on Linux
    add_session(*hub, session_view("idle", "/p"));
    const std::optional<std::string> author = "author";
    EXPECT_EQ(
        ids_of(*hub,
               [&](auto& c) { return sessions::next_other_running_session(c, "/p", author); }),
        std::vector<std::string>{"peer"});
    // With no author nobody is left out, so the session named "author" appears beside "peer".
    EXPECT_EQ(ids_of(*hub,
                     [&](auto& c) {
                         return sessions::next_other_running_session(c, "/p", std::nullopt);
                     }),
              (std::vector<std::string>{"author", "peer"}));
    // This variant drops the demand that the session is running, so "idle" joins. Archived
    // sessions, other projects and the author are still skipped.
    EXPECT_EQ(
        ids_of(*hub,
               [&](auto& c) { return sessions::next_other_project_session(c, "/p", author); }),
        (std::vector<std::string>{"idle", "peer"}));
}

// The search text can match the start of an id or a title, both ignoring case, and the project
// must be equal to the letter.
TEST(SessionLookups, MatchingByIdPrefixOrTitle) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    add_session(*hub, session_view("ABCDEF0123456789abcdef0123456789", "/p", "Builder"));
    add_session(*hub, session_view("abcdef01ffffffffffffffffffffffff", "/p", "Reviewer"));
    add_session(*hub, session_view("99999999ffffffffffffffffffffffff", "/p", "builder"));
    // This session and the next carry both the prefix and the title searched for, but lie in "/q"
    // and "/P". They would turn up in both results if the project were not checked exactly.
    add_session(*hub, session_view("abcdef0199999999ffffffffffffffff", "/q", "Builder"));
    add_session(*hub, session_view("abcdef01eeeeeeeeffffffffffffffff", "/P", "Builder"));
    // "abcdef01" also finds the id written in capitals. That id comes first in the expected list
    // because the sort is by bytes, where "A" is below "a".
    EXPECT_EQ(
        ids_of(*hub, [](auto& c) { return sessions::next_session_matching(c, "/p", "abcdef01"); }),
        (std::vector<std::string>{"ABCDEF0123456789abcdef0123456789",
                                  "abcdef01ffffffffffffffffffffffff"}));
    // "BUILDER" finds "Builder" and "builder", but not "Reviewer". The digits of the second id
    // sort before the capital letters.
    EXPECT_EQ(
        ids_of(*hub, [](auto& c) { return sessions::next_session_matching(c, "/p", "BUILDER"); }),
        (std::vector<std::string>{"99999999ffffffffffffffffffffffff",
                                  "ABCDEF0123456789abcdef0123456789"}));
}

TEST(SessionLookups, SummariesListingsViewsAndMissingHistory) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto running = session_view("a", "/p", "Runner");
    running.state = "running";
    // This agent id sets "a" apart for the last check, where it is the one session reported with
    // missing history.
    running.agent_id = "missing";
    add_session(*hub, running);
    auto archived = session_view("b", "/p");
    archived.archived = true;
    add_session(*hub, archived);
    add_session(*hub, session_view("c", "/q"));
    hub->with_state([](const sessions::HubState& state) {
        auto cursor = sessions::walk(state);
        const auto summary = sessions::next_session_summary(cursor, "/p");
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->id, "a");
        EXPECT_TRUE(summary->running);
        // The same cursor goes on after "a". What remains is the archived "b" and "c" of another
        // project, so there is no second summary.
        EXPECT_FALSE(sessions::next_session_summary(cursor, "/p"));

        int listed = 0;
        // The cursor has been used up by the summaries, so each count starts with a new walk.
        cursor = sessions::walk(state);
        while (sessions::next_listed_session(cursor, "/p", false)) ++listed;
        EXPECT_EQ(listed, 2);
        cursor = sessions::walk(state);
        listed = 0;
        while (sessions::next_listed_session(cursor, "/p", true)) ++listed;
        // With true the listing holds all three sessions, the one from "/q" included, while with
        // false it holds two.
        EXPECT_EQ(listed, 3);
    });
    // The project is matched ignoring case, and the archived session counts: "a" and "b" make two.
    EXPECT_EQ(sessions::project_sessions(*hub, "/P").size(), 2u);
    testing::FakeStore store;
    EXPECT_EQ(
        ids_of(*hub,
               [&](auto& c) { return sessions::next_session_with_missing_history(c, store); }),
        std::vector<std::string>{"a"});
}

// The walk must pass over a finished run instead of stopping at it: "h2" is not running, yet "h3"
// behind it is still returned.
TEST(SessionLookups, RunningHookRuns) {
    testing::FakeHooks hooks;
    hooks.runs = {{"h1", "Lint", true}, {"h2", "Test", false}, {"h3", "Docs", true}};
    auto cursor = sessions::hook_runs_of(hooks, "s");
    std::vector<std::string> ids;
    while (auto run = sessions::next_running_hook_run(cursor)) ids.push_back(run->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"h1", "h3"}));
}

// The role is what makes a session acceptable to send_to_routine_session; the test of refusals
// below sends to a session without it.
tov::SessionView routine_view(std::string id) {
    auto view = session_view(std::move(id), "/p", "Nightly");
    view.role = "routine";
    return view;
}

// The send finds the "/p" session through "/P", hands it one command and gives back the hub's
// request count when it is done.
TEST(RoutineSend, SendsAFreshKeyAndEndsItsOwnRequest) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto routine = add_session(*hub, routine_view("r"));
    const auto reply =
        run_coroutine(sessions::send_to_routine_session(hub, "/P", "r", "check the build", false));
    ASSERT_TRUE(reply);
    // This is a copy taken after the first send, so commands[0].key below still belongs to that
    // send when the second one is compared with it.
    const auto commands = routine->commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].action, "send");
    EXPECT_EQ(commands[0].text, "check the build");
    ASSERT_TRUE(commands[0].key);
    EXPECT_EQ(commands[0].key->size(), 32u);
    // The last argument of the send chooses the wait for the command lock: false waits for a
    // bounded time, true (below) tries once.
    EXPECT_EQ(routine->waits()[0], links::CommandLockWait::at_most_250ms);
    // The count is back at zero, so the send ended the request that it began.
    EXPECT_EQ(hub->active_commands(), 0u);

    ASSERT_TRUE(run_coroutine(sessions::send_to_routine_session(hub, "/p", "r", "again", true)));
    EXPECT_EQ(routine->waits()[1], links::CommandLockWait::try_once);
    // Two sends must never share a key, even to the same session.
    EXPECT_NE(routine->commands()[1].key, commands[0].key);
}

TEST(RoutineSend, RefusesOtherSessionsAndVanishedHistoryLeavingTheCount) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    add_session(*hub, session_view("plain", "/p"));
    auto gone = routine_view("gone");
    // The role is right here; the refusal comes from the agent history that can't be found.
    gone.agent_id = "missing";
    add_session(*hub, gone);
    // Starting from one instead of zero shows errors in both directions: a refusal that forgot to
    // end its request would leave 2, one that ended a request it never began would leave 0.
    ASSERT_TRUE(hub->begin_request());  // another command in flight
    for (const char* id : {"plain", "gone", "absent"}) {
        SCOPED_TRACE(id);
        const auto reply =
            run_coroutine(sessions::send_to_routine_session(hub, "/p", id, "x", false));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, "Project session not found.");
        EXPECT_EQ(hub->active_commands(), 1u);
    }
}

// After a stop request a send from outside is refused, while one made from within an already
// admitted command still goes through, so that this command can finish its work.
TEST(RoutineSend, StoppingRefusesOutsideACommandAndProceedsInsideOne) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    auto routine = add_session(*hub, routine_view("r"));
    ASSERT_TRUE(hub->request_stop(false));
    const auto refused =
        run_coroutine(sessions::send_to_routine_session(hub, "/p", "r", "x", false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The host is stopping.");

    // Inside an admitted command's task (the request scope with its mark).
    asio::io_context io;
    // The hub is a parameter and not a capture: a coroutine keeps its parameters in its own frame,
    // while captures stay in the closure object, which would have to outlive the coroutine.
    auto inside =
        [](std::shared_ptr<sessions::SessionHub> hub) -> asio::awaitable<links::CommandOutcome> {
        // The mark must live until the send has finished, which it does as a local of the
        // coroutine across the co_await.
        const sessions::AdmittedCommand mark;
        EXPECT_TRUE(sessions::inside_admitted_command());
        co_return co_await sessions::send_to_routine_session(hub, "/p", "r", "x", false);
    };
    auto done = asio::co_spawn(tov::tov_text::request_executor(io.get_executor(), "de"),
                               inside(hub), asio::use_future);
    // run() returns once the coroutine is over, so the get() below has its result ready and does
    // not block.
    io.run();
    EXPECT_TRUE(done.get());
    // One command in total: the send refused earlier never reached the session.
    EXPECT_EQ(routine->commands().size(), 1u);
    EXPECT_FALSE(sessions::inside_admitted_command());

    std::weak_ptr<sessions::SessionHub> gone;
    {
        const FakeServices other;
        // No shared pointer to this hub is kept, so the send finds nothing behind the weak pointer
        // and answers as for a stopping host.
        gone = make_hub(other);
    }
    const auto no_hub =
        run_coroutine(sessions::send_to_routine_session(gone, "/p", "r", "x", false));
    ASSERT_FALSE(no_hub);
    EXPECT_EQ(no_hub.error().message, "The host is stopping.");
}

// The language travels with the executor on which the coroutine runs, not as an argument of the
// send.
TEST(RoutineSend, RefusalTextsAreInTheRequestLanguage) {
    const FakeServices fakes;
    auto hub = make_hub(fakes);
    asio::io_context io;
    auto done = asio::co_spawn(tov::tov_text::request_executor(io.get_executor(), "de"),
                               sessions::send_to_routine_session(hub, "/p", "none", "x", false),
                               asio::use_future);
    io.run();
    const auto reply = done.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "Projektsitzung nicht gefunden.");
}

// Knows a head commit for "/repo" alone and notes each inspection with the number of sessions
// passed. The mutex lets inspections arrive on a thread other than the test's.
class FakeGit final : public links::GitLink {
  public:
    std::optional<std::string> rev_parse_head(const std::string& folder) override {
        return folder == "/repo" ? std::optional<std::string>("abc123") : std::nullopt;
    }
    void inspect_project(const std::string& project,
                         const std::vector<tov::SessionView>& sessions) override {
        const std::lock_guard lock(mutex);
        inspected.emplace_back(project, sessions.size());
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::size_t>> inspected;
};

TEST(HubBackground, HeadCommitAndGitInspection) {
    // Declared before the hub, so it is destroyed after it: the services hold a plain pointer to
    // this pool.
    common::BlockingPool blocking(1);
    auto git = std::make_shared<FakeGit>();
    const FakeServices fakes;
    auto services = fakes.services();
    services.git = git;
    services.blocking = &blocking;
    auto hub = sessions::start(services);
    ASSERT_TRUE(hub->install_runtime_factory(std::make_shared<testing::FakeFactory>()));
    add_session(*hub, session_view("a", "/p"));
    EXPECT_EQ(run_coroutine(sessions::head_commit_task(*hub, "/repo")), "abc123");
    EXPECT_EQ(run_coroutine(sessions::head_commit_task(*hub, "/else")), std::nullopt);
    run_coroutine(sessions::git_inspect_job(hub, "/p"));
    ASSERT_TRUE(hub->request_stop(false));
    run_coroutine(sessions::git_inspect_job(hub, "/p"));  // nothing while stopping
    // One entry proves both calls: the first passed "/p" with its single session, the second, made
    // after the stop request, added nothing.
    EXPECT_EQ(git->inspected, (std::vector<std::pair<std::string, std::size_t>>{{"/p", 1}}));
}

}  // namespace
}  // namespace brelk::host
