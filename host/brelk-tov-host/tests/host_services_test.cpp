// The order in which the host opens and closes its stores, through the library and
// through the real program over damaged files.
#include "brelk/tov_host/frame/host_services.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// The damaged files of a start that must still succeed, and what each gives.
void write_damaged_files(const fs::path& data) {
    fs::create_directories(data);
    // The mode is set apart from the creation because the umask shapes the mode a new directory
    // gets; `replace` makes it exactly 0700, also when the folder already existed.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    write_text(data / "command-policy.json", "{bad");
    // One good and one bad entry share a file, so a bad entry must not take the good one with it.
    // The key `/work/good/` ends in a slash, yet a lookup of `/work/good` has to find it;
    // `/work/bad` with schemaVersion 9 has to give no project policy.
    write_text(
        data / "project-policies.json",
        R"({"/work/good/":{"commands":[{"pattern":"make","action":"ask"}]},"/work/bad":{"schemaVersion":9}})");
    write_text(data / "command-permissions.json", "{}");
    // `/both` and `/both/` name one folder listed on both sides: the untrusted entry wins. `/only`
    // stands on the trusted side alone and stays trusted.
    write_text(data / "trusted-projects.json",
               R"({"trusted":["/both","/only"],"untrusted":["/both/"]})");
}

// Members are destroyed in reverse order, so the order here matters: the services go first, while
// the pool they were given by pointer still exists, and the temporary folder goes last, after
// everything that may hold files in it.
struct Opened {
    TempDir tmp{"tov-services"};
    base::HostDataLayout layout = base::resolve_layout(tmp / "bundle/host/brelk-tov-host").value();
    // The pool goes before the io thread: work it finishes still resumes on the io thread.
    test_support::IoThread io;
    common::BlockingPool pool{4};
    std::optional<frame::HostServices> services;

    explicit Opened(bool damaged = false) {
        // The files have to be there before `open_services` runs, since the start is what reads
        // them.
        if (damaged) write_damaged_files(layout.data_dir);
        auto opened = io.run(frame::open_services(
            layout,
            std::make_shared<base::HostLog>(layout.data_dir / "host.log",
                                            layout.data_dir / "host-crash.json"),
            frame::Runtime{&pool}, base::version_text()));
        // A constructor can't use the ASSERT macros, which return from the function. A failed open
        // therefore leaves `services` empty, and a test has to check it before dereferencing it.
        EXPECT_TRUE(opened) << opened.error().message;
        if (opened) services = std::move(*opened);
    }
};

TEST(HostServices, DamagedFilesGiveTheirDefaults) {
    Opened opened(true);
    ASSERT_TRUE(opened.services);
    const auto& s = *opened.services;
    const fs::path& data = opened.layout.data_dir;
    // Paths compare by their elements, not by the folder they reach: `host/../agent` must be kept
    // as it is, and a normalised `bundle/agent` would fail here.
    EXPECT_EQ(s.agent_dir, opened.tmp / "bundle/host/../agent");
    EXPECT_EQ(s.cli_dir, opened.tmp / "bundle/host/../cli");
    EXPECT_EQ(s.agent_launch.tool_folder, s.cli_dir);
    EXPECT_EQ(s.agent_launch.archive_root, data / "sessions");
    EXPECT_EQ(s.version, base::version_text());
    EXPECT_EQ(s.policies->view("/p").global, tov::CommandPolicyConfig::built_in());
    EXPECT_TRUE(s.policies->view("/work/good").project);
    EXPECT_FALSE(s.policies->view("/work/bad").project);
    EXPECT_TRUE(s.always_allow->keys().empty());
    EXPECT_FALSE(stores::is_workspace_trusted(*s.trust, "/both"));
    EXPECT_TRUE(stores::is_workspace_trusted(*s.trust, "/only"));
    EXPECT_TRUE(s.databases.automation->store().enabled());
    EXPECT_TRUE(fs::exists(data / "git-attribution.sqlite"));
    EXPECT_TRUE(s.connections);
    EXPECT_TRUE(s.history_check);
    EXPECT_EQ(s.agent_sessions_root, data / "agent-data/code");
    // Nothing was rewritten at the start.
    EXPECT_EQ(read_text(data / "command-policy.json"), "{bad");
    EXPECT_EQ(read_text(data / "command-permissions.json"), "{}");
}

TEST(HostServices, StopWaitsForTheCommandInFlightAndFlushesSessionRecords) {
    Opened opened;
    ASSERT_TRUE(opened.services);
    auto& s = *opened.services;
    auto live = std::make_shared<sessions::LiveSessionTable>();
    // The table is attached before the session is created, because the edit below finds the
    // session in it by id.
    s.sessions->attach(live);
    const auto view =
        s.sessions->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    live->edit(view.id, [](tov::SessionView& v) {
        v.state = "running";
        v.title = "pending at the stop";
    });
    // `view` was taken before the edit and still has the old title. The title read from disk at
    // the end can thus only come from the live record.
    s.sessions->update_session(view);  // waits for the deferred flush

    links::HubServices hub_services;
    hub_services.data_dir = opened.layout.data_dir;
    hub_services.flows = s.flows;
    hub_services.blocking = &opened.pool;
    auto hub = sessions::start(std::move(hub_services));
    // Stands in for a running command: it counts as in flight until the matching `end_request`
    // below. The refused call after the stop needs no such match.
    ASSERT_TRUE(hub->begin_request());
    hub->request_stop(false);  // the frame's first step of a stop
    EXPECT_FALSE(hub->begin_request());
    // The close runs on the io thread and reports through a future, so this thread can watch it
    // wait and then end the request that it waits for.
    auto closed = boost::asio::co_spawn(
        opened.io.executor(), frame::close_services(s, *hub, frame::Runtime{&opened.pool}),
        boost::asio::use_future);
    // The command is still running: automation.sqlite stays open for it.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(s.databases.automation->store().enabled());
    hub->end_request();
    // Checked before `get`, which would otherwise block without a limit; `get` then rethrows
    // whatever the close threw.
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    closed.get();
    EXPECT_FALSE(s.databases.automation->store().enabled());
    EXPECT_FALSE(s.databases.usage->store().enabled());
    EXPECT_FALSE(s.databases.peers->store().enabled());
    // Read from disk only after the close has finished, so the flush it makes is included.
    const auto stored = tov::SessionView::deserialize(
                            read_text(opened.layout.sessions_dir / view.id / "session.json"))
                            .value();
    EXPECT_EQ(stored.title, "pending at the stop");
}

TEST(HostServices, TheProgramStartsOverDamagedFilesAndLeavesThemAlone) {
    const test_support::HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    write_damaged_files(bundle.data_dir());
    write_text(bundle.data_dir() / "providers.json", "{bad");
    auto host = test_support::HostRun::start(bundle, bundle.endpoint_args());
    // Serving marks the end of the start, so the file checks below don't race with the recovery.
    ASSERT_TRUE(host->wait_serving()) << host->err();
    // The damaged connections file is set aside with its diagnostic.
    EXPECT_FALSE(fs::exists(bundle.data_dir() / "providers.json"));
    int set_aside = 0;
    for (const auto& entry : fs::directory_iterator(bundle.data_dir())) {
        // The rest of the name varies, so the copies are found by prefix and counted: exactly one,
        // with the damaged bytes intact.
        if (entry.path().filename().string().starts_with("providers.json.corrupt-")) {
            ++set_aside;
            EXPECT_EQ(read_text(entry.path()), "{bad");
        }
    }
    EXPECT_EQ(set_aside, 1);
    EXPECT_TRUE(fs::exists(bundle.data_dir() / "git-attribution.sqlite"));
    host->signal(SIGTERM);
    // The files are compared after the exit, which also catches a rewrite made while stopping.
    EXPECT_EQ(host->wait_exit(), 0);
    EXPECT_EQ(read_text(bundle.data_dir() / "command-policy.json"), "{bad");
    EXPECT_EQ(read_text(bundle.data_dir() / "command-permissions.json"), "{}");
    EXPECT_EQ(read_text(bundle.data_dir() / "trusted-projects.json"),
              R"({"trusted":["/both","/only"],"untrusted":["/both/"]})");
    const std::string log = read_text(bundle.data_dir() / "host.log");
    EXPECT_NE(log.find("storage-recover"), std::string::npos) << log;
    EXPECT_NE(log.find("The connections file is damaged."), std::string::npos) << log;
    EXPECT_EQ(log.find("host failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace brelk::host
