#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"
#include "db_test_support.hpp"
#include "maintenance_fixture.hpp"

namespace brelk::host::testing {
namespace {

using std::chrono::days;

const std::string kAgentA = "0123456789abcdef0123456789abcdef";
const std::string kAgentB = "fedcba9876543210fedcba9876543210";
const std::string kAgentC = "00000000000000000000000000000abc";

tov::FlowRunView finished_run(int n, tov::codec::UtcTime started) {
    tov::FlowRunView run;
    run.run_id = "run" + std::to_string(n);
    run.project = "/p";
    run.flow_path = "/p/a.brelkflow";
    run.flow_name = "a";
    run.state = "succeeded";
    run.started_at = started;
    return run;
}

std::int64_t flow_runs(const MaintenanceFixture& f) {
    return db_test::number(f.data() / "automation.sqlite", "SELECT count(*) FROM flow_runs");
}

TEST(RetentionSweep, TheRetentionFileDecidesWhichInactiveSessionsGo) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::pair<int, bool>> inactive_days_kept;
    };
    const std::vector<Case> cases{
        {"no file: 90 days", std::nullopt, {{91, false}, {90, false}, {89, true}}},
        {"7 days", R"({"days": 7})", {{8, false}, {6, true}}},
        {"PascalCase key", R"({"Days": 30})", {{31, false}, {29, true}}},
        {"14 is not a choice", R"({"days": 14})", {{1000, true}}},
        {"0 keeps for ever", R"({"days": 0})", {{1000, true}}},
        {"damaged file", "{days", {{1000, true}}},
        {"not an integer", R"({"days": "7"})", {{1000, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaintenanceFixture f;
        if (c.file) f.set_retention(*c.file);
        std::vector<std::pair<std::string, bool>> expected;
        for (const auto& [age, kept] : c.inactive_days_kept)
            expected.emplace_back(f.add(days(age))->view().id, kept);
        f.sweep();
        for (const auto& [id, kept] : expected) EXPECT_EQ(f.kept(id), kept) << id;
    }
}

TEST(RetentionSweep, DeletedSessionsAreMarkedAndRetired) {
    MaintenanceFixture f;
    const auto old = f.add(days(100));
    const std::string id = old->view().id;
    f.sweep();
    EXPECT_TRUE(old->state().lock()->deleted);
    EXPECT_FALSE(fs::exists(f.sessions_dir() / id));
    EXPECT_FALSE(fs::exists(f.sessions_dir() / (id + ".deleted")));
}

TEST(RetentionSweep, SessionsThatSomethingHoldsOnToSurvive) {
    MaintenanceFixture f;
    f.set_retention(R"({"days": 7})");
    const auto age = days(30);

    const auto focused = f.add(age);
    f.hub().with_state(
        [&](sessions::HubState& state) { state.focus["desktop-1"] = focused->view().id; });
    const auto running = f.add(age, std::nullopt, [](tov::SessionView& v) { v.state = "running"; });
    const auto queued =
        f.add(age, std::nullopt, [](tov::SessionView& v) { v.pending.emplace_back(); });
    const auto moving =
        f.add(age, std::nullopt, [](tov::SessionView& v) { v.archive_transfer_pending = true; });
    const auto locked = f.add(age);
    auto permit = locked->commands_lock().try_acquire();
    ASSERT_TRUE(permit);
    const auto routine = f.add(age, std::nullopt, [](tov::SessionView& v) { v.role = "routine"; });
    tov::FlowTriggerView trigger;
    trigger.id = "r1";
    trigger.project = "/p";
    trigger.flow_path = "/p/a.brelkflow";
    trigger.kind = "timer";
    trigger.spec = "0 * * * *";
    trigger.target_kind = "agent";
    trigger.session_id = routine->view().id;
    ASSERT_TRUE(f.stores().automation->save_trigger(trigger));
    const auto orphan_routine =
        f.add(age, std::nullopt, [](tov::SessionView& v) { v.role = "routine"; });
    const auto plain = f.add(age);

    // A live agent link.
    test_support::IoThread io;
    test_support::TempDir agent_tmp("brelk-retention-agent");
    brelk::sessions::AgentLaunch launch;
    launch.program = BRELK_FAKE_AGENT;
    const auto environment = test_support::fake_agent::environment(
        agent_tmp / "script.json", {{"log", (agent_tmp / "log.jsonl").string()}});
    auto link = brelk::sessions::acp::spawn_agent(io.executor(), launch, agent_tmp.path().string(),
                                                  brelk::sessions::AgentOptions::defaults(), {},
                                                  environment);
    ASSERT_TRUE(link) << link.error().message;
    const auto linked = f.add(age);
    linked->state().lock()->connection = *link;

    f.sweep();

    for (const auto& [name, session] :
         std::vector<std::pair<const char*, std::shared_ptr<FakeSession>>>{
             {"focused", focused},
             {"running", running},
             {"queued", queued},
             {"moving to the archive", moving},
             {"command lock held", locked},
             {"named by a routine", routine},
             {"linked", linked}}) {
        EXPECT_TRUE(f.kept(session->view().id)) << name;
        EXPECT_FALSE(session->state().lock()->deleted) << name;
    }
    EXPECT_FALSE(f.kept(orphan_routine->view().id));
    EXPECT_FALSE(f.kept(plain->view().id));

    // Once the lock is free the next sweep takes the session.
    permit.reset();
    f.sweep();
    EXPECT_FALSE(f.kept(locked->view().id));

    linked->state().lock()->connection.reset();
    const auto shared_link = *link;
    io.run(shared_link->shutdown());
}

TEST(RetentionSweep, AgentHistoriesGoOnlyWhenNoRemainingSessionUsesThem) {
    MaintenanceFixture f;
    f.set_retention(R"({"days": 7})");
    const fs::path shared = f.add_agent_folder(kAgentA);
    const fs::path own = f.add_agent_folder(kAgentB);
    const fs::path not_hex = f.add_agent_folder("not-a-hex-agent-id");
    const fs::path outside = f.data() / "outside";
    write_file(outside / "keep.txt", "x");
    fs::create_symlink(outside, f.agents_dir() / kAgentC);

    const auto old_shared = f.add(days(30), kAgentA);
    const auto recent_shared = f.add(days(1), kAgentA);
    const auto old_own = f.add(days(30), kAgentB);
    const auto old_not_hex = f.add(days(30), "not-a-hex-agent-id");
    const auto old_linked_out = f.add(days(30), kAgentC);
    f.sweep();

    EXPECT_FALSE(f.kept(old_shared->view().id));
    EXPECT_TRUE(f.kept(recent_shared->view().id));
    EXPECT_TRUE(fs::exists(shared / "messages.json"));
    EXPECT_FALSE(f.kept(old_own->view().id));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(f.kept(old_not_hex->view().id));
    EXPECT_TRUE(fs::exists(not_hex / "messages.json"));
    EXPECT_FALSE(f.kept(old_linked_out->view().id));
    EXPECT_TRUE(fs::is_symlink(f.agents_dir() / kAgentC));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(RetentionSweep, KeepingForEverStillPrunesFlowRunsTemporaryEntriesAndQueuedFiles) {
    MaintenanceFixture f;
    f.set_retention(R"({"days": 0})");
    for (int i = 0; i < 205; ++i) {
        ASSERT_TRUE(f.stores().automation->save_flow_run(
            finished_run(i, utc(kNow - days(400)) + std::chrono::seconds(i)), {}));
    }
    ASSERT_TRUE(f.stores().board->insert_entry("/p", "FACT", "old", std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, utc(kNow - days(400))));

    const fs::path old_file = f.temp_dir() / "old.txt";
    const fs::path old_folder = f.temp_dir() / "old-folder";
    const fs::path fresh_file = f.temp_dir() / "fresh.txt";
    const fs::path old_link = f.temp_dir() / "old-link";
    write_file(old_file, "x");
    write_file(old_folder / "inner" / "deep.txt", "x");
    write_file(fresh_file, "x");
    const fs::path outside = f.data() / "outside";
    write_file(outside / "keep.txt", "x");
    fs::create_symlink(outside, old_link);
    set_modified(old_file, kNow - 24h);
    set_modified(old_folder, kNow - days(3));
    set_modified(fresh_file, kNow - 23h);
    set_modified(old_link, kNow - days(3));

    const auto session = f.add(days(1000));
    const fs::path queued = f.sessions_dir() / session->view().id / "queued-files";
    const fs::path orphan = queued / std::string(64, 'A');
    write_file(orphan, "attachment");

    f.sweep();

    EXPECT_TRUE(f.kept(session->view().id));
    EXPECT_EQ(flow_runs(f), 200);
    EXPECT_EQ(db_test::number(f.data() / "board.sqlite", "SELECT count(*) FROM board_entries"), 1);
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_FALSE(fs::exists(old_folder));
    EXPECT_TRUE(fs::exists(fresh_file));
    EXPECT_TRUE(fs::is_symlink(old_link));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_FALSE(fs::exists(orphan));
}

TEST(RetentionSweep, NothingHappensWhileACommandIsInFlightOrTheHubStops) {
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stopping" : "command in flight");
        MaintenanceFixture f;
        for (int i = 0; i < 205; ++i) {
            ASSERT_TRUE(
                f.stores().automation->save_flow_run(finished_run(i, utc(kNow - days(400))), {}));
        }
        const fs::path old_file = f.temp_dir() / "old.txt";
        write_file(old_file, "x");
        set_modified(old_file, kNow - days(3));
        const auto old = f.add(days(1000));
        if (stopping) {
            ASSERT_TRUE(f.hub().request_stop(false));
        } else {
            ASSERT_TRUE(f.hub().begin_request());
        }

        f.sweep();

        EXPECT_TRUE(f.kept(old->view().id));
        EXPECT_EQ(flow_runs(f), 205);
        EXPECT_TRUE(fs::exists(old_file));
        if (!stopping) f.hub().end_request();
    }
}

TEST(RetentionSweep, StoreRowsGoUpToTheCutoff) {
    MaintenanceFixture f;
    f.set_retention(R"({"days": 7})");
    const auto& stores = f.stores();
    for (const auto& [summary, age] : {std::pair{"old", days(8)}, std::pair{"new", days(6)}}) {
        ASSERT_TRUE(stores.board->insert_entry("/p", "FACT", summary, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, utc(kNow - age)));
    }
    tov::PeerMessageRequest request;
    request.body = "hello";
    ASSERT_TRUE(stores.peers->post_message("/p", request));
    ASSERT_TRUE(stores.peers->post_message("/p", request));
    const fs::path peers = f.data() / "peer-messages.sqlite";
    const auto old_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>((kNow - days(8)).time_since_epoch())
            .count();
    const auto new_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>((kNow - days(6)).time_since_epoch())
            .count();
    db_test::exec(peers, ("UPDATE peer_messages SET created_unix_ms = " + std::to_string(old_ms) +
                          " WHERE id = 1")
                             .c_str());
    db_test::exec(peers, ("UPDATE peer_messages SET created_unix_ms = " + std::to_string(new_ms) +
                          " WHERE id = 2")
                             .c_str());

    const fs::path attribution = f.data() / "git-attribution.sqlite";
    const auto insert_commit = [&](const std::string& sha,
                                   std::chrono::system_clock::time_point when) {
        db_test::exec(attribution, ("INSERT INTO commit_attribution (repo_root, sha, "
                                    "worktree_path, source_kind, source_title, "
                                    "recorded_utc) VALUES ('/r', '" +
                                    sha + "', '/r', 'session', 't', '" +
                                    brelk::git::attribution::format_utc(utc(when)) + "')")
                                       .c_str());
    };
    insert_commit("old", kNow - days(8));
    insert_commit("new", kNow - days(6));
    for (const std::string& worktree : {(f.data() / "gone").string(), f.data().string()}) {
        db_test::exec(
            attribution,
            ("INSERT INTO worktree_meta (repo_root, worktree_path, base_branch, created_utc) "
             "VALUES ('/r', '" +
             worktree + "', 'main', '2026-01-01T00:00:00+00:00')")
                .c_str());
    }
    const auto board_revision = stores.board->changes().revision();

    f.sweep();

    EXPECT_EQ(db_test::strings(f.data() / "board.sqlite", "SELECT summary FROM board_entries"),
              std::vector<std::string>{"new"});
    EXPECT_EQ(stores.board->changes().revision(), board_revision + 1);
    EXPECT_EQ(db_test::strings(peers, "SELECT id FROM peer_messages"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(db_test::strings(attribution, "SELECT sha FROM commit_attribution"),
              std::vector<std::string>{"new"});
    EXPECT_EQ(db_test::strings(attribution, "SELECT worktree_path FROM worktree_meta"),
              std::vector<std::string>{f.data().string()});
}

TEST(StorageCompaction, ReclaimedBytesAreNeverNegative) {
    struct Case {
        std::int64_t before, after, reclaimed;
    };
    for (const Case& c : {Case{100, 40, 60}, Case{40, 100, 0}, Case{7, 7, 0}, Case{0, INT64_MAX, 0},
                          Case{INT64_MAX, 0, INT64_MAX}}) {
        EXPECT_EQ(maintenance::reclaimed_bytes(c.before, c.after), c.reclaimed)
            << c.before << " " << c.after;
    }
}

TEST(StorageCompaction, EmptiesTheTemporaryFolderAndReportsWhatItReclaimed) {
    MaintenanceFixture f;
    // A first run settles the databases' own files (journals, shared memory).
    static_cast<void>(maintenance::compact_storage(f.hub(), f.stores(), kNow));
    write_file(f.temp_dir() / "fresh.bin", std::string(256 * 1024, 'x'));
    write_file(f.temp_dir() / "folder" / "inner.bin", std::string(64 * 1024, 'y'));
    set_modified(f.temp_dir() / "fresh.bin", kNow - 1min);
    set_modified(f.temp_dir() / "folder", kNow - 1min);
    const auto before = sessions::storage_stats(f.data());

    const auto after = maintenance::compact_storage(f.hub(), f.stores(), kNow);

    EXPECT_TRUE(fs::is_empty(f.temp_dir()));
    EXPECT_EQ(after.temp_bytes, 0);
    EXPECT_GE(after.reclaimed_bytes, 256 * 1024);
    EXPECT_EQ(after.reclaimed_bytes, before.total_bytes - after.total_bytes);
}

}  // namespace
}  // namespace brelk::host::testing
