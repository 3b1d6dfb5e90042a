#include "brelk/desktop/host_connector.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/private_home.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "fake_host.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;

TovPaths portable_paths(const test_support::HostBundle& bundle) {
    TovPaths paths;
    paths.Root = bundle.data_dir().string();
    paths.Mode = TovMode::Portable;
    paths.Address = bundle.socket_path().string();
    return paths;
}

std::string stat_field(std::int32_t pid, int field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string value;
    for (int i = 3; i <= field; ++i) rest >> value;
    return value;
}

TEST(HostConnector, LaunchesTheHostOnceAndFindsItAfterwards) {
    // The host the connector starts takes this process's environment: a home of the test's own.
    const test_support::PrivateHome home;
    test_support::HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    const HostConnector connector(portable_paths(bundle), bundle.root());
    EXPECT_EQ(connector.Executable(), bundle.host_program());

    // Two desktops at once: one launch, one host.
    std::expected<HostInstance, ConnectError> first, second;
    std::thread other([&] { second = connector.ConnectAsync("/p", common::CancellationToken()); });
    first = connector.ConnectAsync("/p", common::CancellationToken());
    other.join();
    ASSERT_TRUE(first) << first.error().error.message;
    ASSERT_TRUE(second) << second.error().error.message;
    EXPECT_EQ(first->pid, second->pid);
    EXPECT_EQ(first->executable, bundle.host_program().string());

    const auto lease = AtomicJsonFile::TryRead<StartingLease>(bundle.data_dir() / "starting.json",
                                                              LocalJsonContext::Default);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->pid, first->pid);  // launched once
    EXPECT_EQ(lease->startedAtUnixMs, first->started);
    EXPECT_EQ(stat_field(first->pid, 6), std::to_string(first->pid));  // its own session
    EXPECT_NE(stat_field(first->pid, 4), std::to_string(::getpid()));  // not our child
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first->pid) + "/cwd"), bundle.root());
    EXPECT_FALSE(connector.HostReleased());
}

TEST(HostConnector, FindAcceptsOnlyAServingLiveHost) {
    test_support::TempDir dir;
    const auto start = tov::local::process_start_time(::getpid()).value();
    const auto base = [&] {
        HostInstance host;
        host.pid = ::getpid();
        host.started = start;
        host.address = "a";
        host.token = "t";
        host.executable = "/b/host/brelk-tov-host";
        return host;
    };
    struct Case {
        const char* name;
        std::function<void(HostInstance&)> change;
        bool found;
    };
    const std::vector<Case> cases{
        {"serving", [](HostInstance&) {}, true},
        {"draining is the caller's", [](HostInstance& h) { h.draining = true; }, true},
        {"starting", [](HostInstance& h) { h.starting = true; }, false},
        {"no address", [](HostInstance& h) { h.address.reset(); }, false},
        {"empty address", [](HostInstance& h) { h.address = ""; }, false},
        {"no pid", [](HostInstance& h) { h.pid = 0; }, false},
        {"another start time", [](HostInstance& h) { h.started += 1; }, false},
    };
    for (const auto& c : cases) {
        HostInstance host = base();
        c.change(host);
        ASSERT_TRUE(
            AtomicJsonFile::Write(dir.path() / "host.json", host, LocalJsonContext::Default));
        EXPECT_EQ(HostDiscovery::Find(dir.path()).has_value(), c.found) << c.name;
    }
    fs::remove(dir.path() / "host.json");
    EXPECT_FALSE(HostDiscovery::Find(dir.path()));
}

TEST(HostConnector, ALeaseHoldsForThirtySecondsOfItsLiveProcess) {
    test_support::TempDir dir;
    const SystemProcessLiveness liveness;
    const fs::path lease = dir.path() / "starting.json";
    EXPECT_FALSE(HostDiscovery::LeaseIsLive(lease, liveness, 0));
    ASSERT_TRUE(HostDiscovery::WriteLease(lease, ::getpid(), liveness));
    const auto start = tov::local::process_start_time(::getpid()).value();
    EXPECT_TRUE(HostDiscovery::LeaseIsLive(lease, liveness, start + 29'999));
    EXPECT_FALSE(HostDiscovery::LeaseIsLive(lease, liveness, start + 30'000));
    ASSERT_TRUE(AtomicJsonFile::Write(lease, StartingLease{::getpid(), start - 1},
                                      LocalJsonContext::Default));
    EXPECT_FALSE(HostDiscovery::LeaseIsLive(lease, liveness, start));  // another process
    ASSERT_TRUE(
        AtomicJsonFile::Write(lease, StartingLease{::getpid(), 0}, LocalJsonContext::Default));
    EXPECT_FALSE(HostDiscovery::LeaseIsLive(lease, liveness, 1));

    // A live lease keeps a connector from launching.
    test_support::HostBundle bundle(BRELK_TOV_HOST_PROGRAM);
    ASSERT_TRUE(
        HostDiscovery::WriteLease(bundle.data_dir() / "starting.json", ::getpid(), liveness));
    HostConnector::Options options;
    options.Budget = std::chrono::milliseconds(400);
    const HostConnector connector(portable_paths(bundle), bundle.root(), options);
    const auto host = connector.ConnectAsync("/p", common::CancellationToken());
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().error.kind, ErrorKind::Cancelled);
    EXPECT_FALSE(fs::exists(bundle.host_json()));
}

TEST(HostConnector, FailsAfterThreeLaunchesOfAHostThatDiesAndWithoutAHost) {
    test_support::TempDir dir;
    const fs::path dying = dir.path() / "dying";
    std::ofstream(dying) << "#!/bin/sh\necho $$ >> " << (dir.path() / "starts").string()
                         << "\nexit 3\n";
    fs::permissions(dying, fs::perms::owner_all);
    test_support::HostBundle bundle(dying);
    const HostConnector connector(portable_paths(bundle), bundle.root());
    const auto host = connector.ConnectAsync("/p", common::CancellationToken());
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().error.message, "Host exited during startup.");
    std::ifstream starts(dir.path() / "starts");
    int count = 0;
    for (std::string line; std::getline(starts, line);) ++count;
    EXPECT_EQ(count, 3);

    fs::remove(bundle.host_program());
    const auto missing = connector.ConnectAsync("/p", common::CancellationToken());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error.kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().error.message, "TOV host not found.");
}

TEST(HostConnector, ABusyHostOfAnotherBuildHandsOverToItsDesktop) {
    test_support::TempDir dir;
    const fs::path build = dir.path() / "other";
    fs::create_directories(build / "host");
    fs::create_directories(build / "desktop");
    testing::FakeHost other(dir.path() / "other.sock", [](const std::string&, int socket) {
        testing::FakeHost::Write(socket, testing::FakeHost::Reply(409, "Conflict", ""));
    });
    HostInstance record = other.Instance();
    record.executable = (build / "host" / "brelk-tov-host").string();
    const fs::path root = dir.path() / "data";
    ASSERT_TRUE(AtomicJsonFile::Write(root / "host.json", record, LocalJsonContext::Default));
    TovPaths paths;
    paths.Root = root.string();
    const HostConnector connector(paths, dir.path() / "ours");

    const auto missing = connector.ConnectAsync("/p", common::CancellationToken());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error.message,
              "Could not find the desktop for the active host\u2019s build.");
    EXPECT_FALSE(missing.error().Busy);

    std::ofstream(build / "desktop" / "Brelk.Tov") << "";
    const auto busy = connector.ConnectAsync("/p", common::CancellationToken());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().error.message,
              "The current round will continue in the window for its build.");
    ASSERT_TRUE(busy.error().Busy);
    EXPECT_EQ(busy.error().Busy->Desktop, (build / "desktop" / "Brelk.Tov").string());
    const auto requests = other.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].ends_with(R"({"project":"/p","onlyIdle":true})"));
}

TEST(HostConnector, AnIdleHostOfAnotherBuildIsStoppedAndOursStarted) {
    // The host the connector starts takes this process's environment: a home of the test's own.
    const test_support::PrivateHome home;
    test_support::HostBundle ours(BRELK_TOV_HOST_PROGRAM);
    test_support::TempDir dir;
    // Another build's host that accepts to stop and then goes.
    const fs::path host_json = ours.host_json();
    testing::FakeHost other(dir.path() / "other.sock", [&](const std::string& request, int socket) {
        if (request.starts_with("POST /stop")) fs::remove(host_json);
        testing::FakeHost::Write(socket, testing::FakeHost::Reply(202, "Accepted", ""));
    });
    HostInstance record = other.Instance();
    record.executable = (dir.path() / "old" / "host" / "brelk-tov-host").string();
    ASSERT_TRUE(AtomicJsonFile::Write(host_json, record, LocalJsonContext::Default));

    const HostConnector connector(portable_paths(ours), ours.root());
    const auto host = connector.ConnectAsync("/p", common::CancellationToken());
    ASSERT_TRUE(host) << host.error().error.message;
    EXPECT_EQ(host->executable, ours.host_program().string());
    const auto requests = other.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].ends_with(R"({"project":"/p","onlyIdle":true})"));
}

TEST(HostConnector, PairedDesktopNamesTheOtherBuildsProgram) {
    struct Case {
        std::string host;
        bool portable;
        std::string desktop;  // empty: not a build folder
    };
    const std::string hex = "0123456789abcdefABCDEF01";
    const std::vector<Case> cases{
        {"/b/host/brelk-tov-host", true, "/b/desktop/Brelk.Tov"},
        {"/b/bin/brelk-tov-host", true, ""},
        {"/b/host/other", true, ""},
        {"/root/versions/" + hex + "/host/brelk-tov-host", false,
         "/root/versions/" + hex + "/desktop/Brelk.Tov"},
        {"/root/versions/0123/host/brelk-tov-host", false, ""},
        {"/root/elsewhere/" + hex + "/host/brelk-tov-host", false, ""},
        {"/root/versions/" + hex.substr(0, 23) + "g/host/brelk-tov-host", false, ""},
    };
    for (const auto& c : cases) {
        const auto desktop = HostConnector::PairedDesktop("/root", c.host, c.portable);
        if (c.desktop.empty()) {
            ASSERT_FALSE(desktop) << c.host;
            EXPECT_EQ(desktop.error().message,
                      "Could not locate the active host\u2019s build directory.");
        } else {
            ASSERT_TRUE(desktop) << c.host;
            EXPECT_EQ(desktop->string(), c.desktop);
        }
    }
}

}  // namespace
}  // namespace brelk::desktop
