// The Git agent's and the flow files' sessions through the dispatcher: one live
// session per kind, replaced by the clear verbs, over real session folders and the
// fake agent behind the archive.
#include "verbs/pane_session_verbs.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <set>

#include "brelk/common/task.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "session_verbs_fixture.hpp"

namespace brelk::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::FakeSession;
using testing::VerbsFixture;
using Json = nlohmann::json;

// Runs the git and flow session verbs through the fixture's dispatcher and judges them by the
// session ids they return. A typical test opens a session, reads its view out of the hub, clears
// it, then opens again: the id from that last call shows which session is live. Between opening
// and clearing, a test gives the session history or an agent, since that decides whether the clear
// has to archive it. A fixture built without the archive script has an agent that fails the
// archive request, which is how the failure paths are reached.
const std::string kPaneSessionVerbsAgent(32, 'a');

Json archive_script() {
    return Json{{"methods", {{"session/archive", {{"result", Json::object()}}}}}};
}

// The view is a copy, so fetch it again after a verb to see its effect. An id that has left the
// hub makes at() throw, so this also needs the session to be there still.
tov::SessionView view_of(VerbsFixture& f, const std::string& id) {
    return f.hub->with_state(
        [&](const sessions::HubState& state) { return state.sessions.at(id)->view(); });
}

// The cast is not checked at run time: it holds only while the fixture fills the hub with
// FakeSession objects.
std::shared_ptr<FakeSession> fake_of(VerbsFixture& f, const std::string& id) {
    return f.hub->with_state([&](const sessions::HubState& state) {
        return std::static_pointer_cast<FakeSession>(state.sessions.at(id));
    });
}

// Gives the session an agent session with history, so archiving asks the agent.
void give_agent(VerbsFixture& f, const std::string& id) {
    fake_of(f, id)->update([](tov::SessionView& view) {
        view.agent_id = kPaneSessionVerbsAgent;
        view.has_history = true;
    });
    // The folder carries the same id as the view's agent_id, so the two must change together.
    fs::create_directories(f.agent_sessions / kPaneSessionVerbsAgent);
}

// Gives an empty string when the command failed or returned no id. Two failed calls would
// therefore compare equal, which is why tests assert that an id is not empty before comparing it.
std::string id_of(const links::CommandOutcome& outcome) {
    EXPECT_TRUE(outcome) << outcome.error().message;
    if (!outcome || !outcome->id) return {};
    return *outcome->id;
}

tov::TovCommand flow_command(VerbsFixture& f, std::string action, std::string flow_path) {
    auto command = f.command(std::move(action));
    command.flow_path = std::move(flow_path);
    return command;
}

TEST(GitSession, OneLiveSessionThatTheClearVerbArchivesAndReplaces) {
    VerbsFixture f(archive_script());
    auto first = f.run(f.command("git-session"));
    const std::string id = id_of(first);
    ASSERT_FALSE(id.empty());
    // Opening answers with the id alone; the clear verb further down also returns a view.
    EXPECT_FALSE(first->view);
    EXPECT_FALSE(first->accepted);
    const tov::SessionView view = view_of(f, id);
    EXPECT_EQ(view.role, "git");
    EXPECT_EQ(view.title, "Git Agent");
    EXPECT_FALSE(view.flow_path);
    EXPECT_TRUE(fs::exists(f.data / "sessions" / id / "session.json"));
    EXPECT_EQ(id_of(f.run(f.command("git-session"))), id);

    give_agent(f, id);
    auto cleared = f.run(f.command("git-clear-session"));
    const std::string fresh = id_of(cleared);
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(fresh, id);
    EXPECT_TRUE(cleared->view);
    EXPECT_TRUE(view_of(f, id).archived);
    const auto archived = f.agent.received("session/archive");
    // Exactly one request is expected, and the assert guards the index on the next line.
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0]["params"]["sessionId"], kPaneSessionVerbsAgent);
    EXPECT_EQ(id_of(f.run(f.command("git-session"))), fresh);
}

// A failed archive does not stop the Git clear: the old session stays in the hub unarchived and a
// new one takes over. The flow clear verb behaves the other way and refuses.
TEST(GitSession, ClearReplacesTheSessionEvenWhenItsArchiveFails) {
    VerbsFixture f;  // the agent knows no session/archive
    const std::string id = id_of(f.run(f.command("git-session")));
    give_agent(f, id);
    const std::string fresh = id_of(f.run(f.command("git-clear-session")));
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(fresh, id);
    EXPECT_FALSE(view_of(f, id).archived);
    EXPECT_TRUE(f.in_catalogue(fresh));
    EXPECT_EQ(view_of(f, fresh).role, "git");
}

// Dispatches the commands at once and gives their outcomes.
asio::awaitable<std::vector<links::CommandOutcome>> all_at_once(
    sessions::SessionHub& hub, std::vector<tov::TovCommand> commands) {
    const auto executor = co_await asio::this_coro::executor;
    std::vector<common::Task<links::CommandOutcome>> tasks;
    for (tov::TovCommand& command : commands) {
        // The awaitable is lazy, so nothing of the command runs until it is spawned. The hub is
        // held by reference and must outlive the tasks.
        auto dispatched = verbs::dispatch_command(hub, std::move(command));
        tasks.push_back(common::spawn_task(executor, std::move(dispatched)));
    }
    std::vector<links::CommandOutcome> outcomes;
    // Joining starts only after all tasks are spawned; joining inside the first loop would run the
    // commands one by one. Outcomes come in command order, whatever order they finish in, and the
    // caller relies on that.
    for (auto& task : tasks) outcomes.push_back(co_await task.join());
    co_return outcomes;
}

TEST(GitSession, ConcurrentCallsMakeOneSession) {
    // Declared before the fixture, which gets its address, so that the pool is destroyed after it.
    common::BlockingPool pool(2);
    VerbsFixture f(Json::object(), brelk::sessions::acp::limits::kArchive, &pool);
    std::vector<tov::TovCommand> commands;
    for (int i = 0; i < 8; ++i) {
        // Even positions open the Git session and odd ones the flow session, four calls of each.
        auto command = f.command(i % 2 == 0 ? "git-session" : "flow-session");
        command.project = f.project.string();
        if (i % 2 == 1) command.flow_path = "flows/a.brelkflow";
        commands.push_back(std::move(command));
    }
    const auto outcomes = f.io.run(all_at_once(*f.hub, std::move(commands)));
    std::set<std::string> git_ids;
    std::set<std::string> flow_ids;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        (i % 2 == 0 ? git_ids : flow_ids).insert(id_of(outcomes[i]));
    EXPECT_EQ(git_ids.size(), 1u);
    EXPECT_EQ(flow_ids.size(), 1u);
    // The id sets show only what the calls returned; the hub's count also catches an extra session
    // that no call reported.
    EXPECT_EQ(
        f.hub->with_state([](const sessions::HubState& state) { return state.sessions.size(); }),
        2u);
}

TEST(FlowSession, OneSessionPerFlowFileHoweverItIsNamed) {
    VerbsFixture f;
    const std::string flow = (f.project / "flows" / "Build.brelkflow").string();
    auto relative = f.run(flow_command(f, "flow-session", "flows/Build.brelkflow"));
    const std::string id = id_of(relative);
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(relative->view);
    const tov::SessionView view = view_of(f, id);
    EXPECT_EQ(view.title, "Build.brelkflow");
    EXPECT_EQ(view.flow_path, flow);
    EXPECT_FALSE(view.role);
    // The absolute path, a path with dot segments and one in other letter case all lead to the
    // same session. For example, "./flows/x/../Build.brelkflow" reduces to
    // "flows/Build.brelkflow".
    for (const std::string& same :
         {flow, std::string("./flows/x/../Build.brelkflow"), std::string("flows/BUILD.brelkflow")})
        EXPECT_EQ(id_of(f.run(flow_command(f, "flow-session", same))), id) << same;
    EXPECT_NE(id_of(f.run(flow_command(f, "flow-session", "flows/Other.brelkflow"))), id);
}

TEST(FlowSession, RefusesPathsOutsideTheProject) {
    VerbsFixture f;
    struct Case {
        std::optional<std::string> flow_path;
        std::string error;
    };
    // "." names the project folder itself, which is refused like a path outside it. A blank path
    // counts as a missing one.
    const Case cases[] = {
        {"../x.brelkflow", "File outside the project."},
        {"/elsewhere/x.brelkflow", "File outside the project."},
        {".", "File outside the project."},
        {std::nullopt, "Flow path is required."},
        {"  ", "Flow path is required."},
    };
    for (const char* action : {"flow-session", "flow-clear-session"}) {
        for (const Case& c : cases) {
            auto command = f.command(action);
            command.flow_path = c.flow_path;
            auto refused = f.run(command);
            ASSERT_FALSE(refused) << action;
            EXPECT_EQ(refused.error().message, c.error)
                << action << " " << c.flow_path.value_or("(none)");
        }
    }
    // A refusal must come before a session is made, so ten refused calls leave the hub empty.
    EXPECT_EQ(
        f.hub->with_state([](const sessions::HubState& state) { return state.sessions.size(); }),
        0u);
}

TEST(FlowSession, ClearArchivesAUsedSessionAndKeepsItWhenTheArchiveFails) {
    VerbsFixture f(archive_script());
    const std::string id = id_of(f.run(flow_command(f, "flow-session", "a.brelkflow")));
    // One message is enough to make the session used, so the clear archives it instead of removing
    // it.
    f.append(*fake_of(f, id), "user", "hello");
    auto cleared = f.run(flow_command(f, "flow-clear-session", "a.brelkflow"));
    const std::string fresh = id_of(cleared);
    EXPECT_NE(fresh, id);
    EXPECT_TRUE(cleared->view);
    EXPECT_TRUE(view_of(f, id).archived);
    EXPECT_EQ(id_of(f.run(flow_command(f, "flow-session", "a.brelkflow"))), fresh);

    // A never-used session goes for good instead.
    const std::string newest = id_of(f.run(flow_command(f, "flow-clear-session", "a.brelkflow")));
    // The replacement had neither messages nor an agent session, so clearing it leaves no entry in
    // the catalogue.
    EXPECT_FALSE(f.in_catalogue(fresh));
    EXPECT_EQ(id_of(f.run(flow_command(f, "flow-session", "a.brelkflow"))), newest);

    VerbsFixture failing;  // the agent knows no session/archive
    const std::string kept =
        id_of(failing.run(flow_command(failing, "flow-session", "a.brelkflow")));
    give_agent(failing, kept);
    auto refused = failing.run(flow_command(failing, "flow-clear-session", "a.brelkflow"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(view_of(failing, kept).archived);
    // The count stays at one: no replacement is left behind when the archive fails, and the old
    // session goes on serving the flow file.
    EXPECT_EQ(failing.hub->with_state(
                  [](const sessions::HubState& state) { return state.sessions.size(); }),
              1u);
    EXPECT_EQ(id_of(failing.run(flow_command(failing, "flow-session", "a.brelkflow"))), kept);
}

}  // namespace
}  // namespace brelk::host
