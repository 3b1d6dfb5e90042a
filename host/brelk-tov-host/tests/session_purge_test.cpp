/*
 * Checks how sessions are purged on the agent's side and on the host's disk, using a fake agent
 * that records its starts and the messages it receives. Each test fills the hub's set of ids
 * waiting for a purge, hands over records of agent folder, host id and agent id, and then looks at
 * three places: the agent's log, the host folders and the set. A handled record loses its folder
 * and leaves the set. When the purge can't begin, because the hub is stopping, the catalogue is
 * closed or the agent doesn't start, the folders stay.
 */
#include "brelk/tov_host/sessions/session_purge.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "brelk/test_support/io_thread.hpp"
#include "catalog_test_support.hpp"
#include "hub_fakes.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using testing::FakeCatalogAgent;
using Json = nlohmann::json;

const std::string kHostA(32, '1');
const std::string kHostB(32, '2');
const std::string kHostC(32, '3');
const std::string kAgentA(32, 'a');
const std::string kAgentB(32, 'b');
const std::string kAgentC(32, 'c');

// The hub is declared last and so destroyed first, while the agent and the I/O thread that its
// catalogue links use still exist.
struct PurgeFixture {
    FakeCatalogAgent agent;
    test_support::IoThread io;
    testing::FakeServices fakes;
    std::shared_ptr<sessions::SessionHub> hub;

    PurgeFixture() {
        links::HubServices services = fakes.services();
        services.data_dir = agent.tmp() / "data";
        services.catalog = agent.links(io.executor());
        hub = sessions::start(std::move(services));
        // Real folders are needed, because the tests tell handled records from untouched ones by
        // whether these still exist.
        for (const std::string& id : {kHostA, kHostB, kHostC})
            fs::create_directories(sessions_dir() / id);
        hub->with_state([](sessions::HubState& state) {
            state.purge = {kAgentA, kAgentB, kAgentC};
        });
    }
    fs::path sessions_dir() const { return agent.tmp() / "data" / "sessions"; }
    std::set<std::string, std::less<>> purge() const {
        return hub->with_state([](const sessions::HubState& state) { return state.purge; });
    }
};

TEST(PurgeAgentSessions, DeletesPerAgentFolderAndRetiresTheHostFolders) {
    PurgeFixture f;
    const fs::path own_folder = f.agent.tmp() / "agents-a";
    fs::create_directories(own_folder);
    // Never created on disk. Its record is expected to be handled through the agent's common data
    // folder instead.
    const fs::path gone = f.agent.tmp() / "vanished";
    std::vector<sessions::PurgeRecord> records{
        {own_folder, kHostA, kAgentA},
        {gone, kHostB, kAgentB},
        {f.agent.tmp() / "AGENTS-A", kHostC, kAgentC},  // another spelling joins the first group
    };
    // The third folder does not exist under that spelling on a case-sensitive
    // system, but groups fold ASCII case: it joins the first group's link.
    f.io.run(sessions::purge_agent_sessions(f.hub, records));

    auto starts = f.agent.starts();
    // Both sides are sorted, because the order in which the groups start is not part of the check.
    std::sort(starts.begin(), starts.end());
    // Three records lead to two starts: the first and third share own_folder, the second falls
    // back to the common data folder.
    std::vector<std::string> expected{own_folder.string(), f.agent.agent_data_dir().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(starts, expected);
    std::set<std::string> deleted;
    for (const Json& message : f.agent.received("session/delete"))
        deleted.insert(message["params"]["sessionId"]);
    EXPECT_EQ(deleted, (std::set<std::string>{kAgentA, kAgentB, kAgentC}));
    // Each of the two started agents was also ended; none is left running.
    EXPECT_EQ(f.agent.ended(), 2u);
    for (const std::string& id : {kHostA, kHostB, kHostC}) {
        EXPECT_FALSE(fs::exists(f.sessions_dir() / id)) << id;
        // The name used while a folder is being retired must be gone as well, not just the
        // original one.
        EXPECT_FALSE(fs::exists(f.sessions_dir() / (id + ".deleted"))) << id;
    }
    EXPECT_TRUE(f.purge().empty());
}

TEST(PurgeAgentSessions, AgentErrorsAndSilenceAreIgnored) {
    PurgeFixture f;
    // The fake answers every delete with an error; the records are handled all the same.
    FakeCatalogAgent failing(Json{
        {"methods", {{"session/delete", Json{{"error", {{"code", -32603}, {"message", "no"}}}}}}}});
    // A second hub over the fixture's data folder: it works on the same host folders but talks to
    // the failing agent.
    links::HubServices services = f.fakes.services();
    services.data_dir = f.agent.tmp() / "data";
    services.catalog = failing.links(f.io.executor());
    auto hub = sessions::start(std::move(services));
    hub->with_state([](sessions::HubState& state) { state.purge = {kAgentA}; });
    f.io.run(sessions::purge_agent_sessions(hub, {{failing.agent_data_dir(), kHostA, kAgentA}}));
    EXPECT_FALSE(fs::exists(f.sessions_dir() / kHostA));
    EXPECT_TRUE(
        hub->with_state([](const sessions::HubState& state) { return state.purge.empty(); }));
}

TEST(PurgeAgentSessions, StoppingHubOrClosedCatalogueLeavesEverything) {
    {
        PurgeFixture f;
        // The stop comes before the purge, so no agent is started and the three ids stay in the
        // set.
        f.hub->request_stop(false);
        f.io.run(
            sessions::purge_agent_sessions(f.hub, {{f.agent.agent_data_dir(), kHostA, kAgentA}}));
        EXPECT_TRUE(f.agent.starts().empty());
        EXPECT_TRUE(fs::exists(f.sessions_dir() / kHostA));
        EXPECT_EQ(f.purge().size(), 3u);
    }
    {
        PurgeFixture f;
        f.hub->close_catalog();
        f.io.run(
            sessions::purge_agent_sessions(f.hub, {{f.agent.agent_data_dir(), kHostA, kAgentA}}));
        EXPECT_TRUE(f.agent.starts().empty());
        EXPECT_TRUE(fs::exists(f.sessions_dir() / kHostA));
    }
}

// An agent that can't be started differs from one that answers with errors: here the folder and
// the id are kept, there the record counts as handled.
TEST(PurgeAgentSessions, UnstartableAgentSkipsTheGroup) {
    PurgeFixture f;
    links::HubServices services = f.fakes.services();
    services.data_dir = f.agent.tmp() / "data";
    brelk::sessions::AgentLaunch launch;
    launch.program = f.agent.tmp() / "no-such-program";
    services.catalog = {sessions::catalog_link_opener(f.io.executor(), launch),
                        f.agent.agent_data_dir()};
    auto hub = sessions::start(std::move(services));
    hub->with_state([](sessions::HubState& state) { state.purge = {kAgentA}; });
    f.io.run(sessions::purge_agent_sessions(hub, {{f.agent.agent_data_dir(), kHostA, kAgentA}}));
    EXPECT_TRUE(fs::exists(f.sessions_dir() / kHostA));
    EXPECT_EQ(hub->with_state([](const sessions::HubState& state) { return state.purge.size(); }),
              1u);
}

}  // namespace
}  // namespace brelk::host
