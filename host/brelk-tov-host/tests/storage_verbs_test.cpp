/*
 * Drives the usage and storage verbs through the command dispatcher, over a hub and stores built
 * by the maintenance fixture, with the verbs' clock held at kNow so that time windows and bucket
 * counts are exact. A test seeds usage events or files directly, sends one action as a TovCommand
 * and reads the outcome. The checks cover the figures and also which parts of the reply stay
 * unset: the usage verbs fill usage without accepting, storage-stats fills storage without
 * accepting, and storage-compact fills storage and sets accepted.
 */
#include "verbs/storage_verbs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelk/test_support/run_coroutine.hpp"
#include "maintenance_fixture.hpp"
#include "verbs/command_dispatch.hpp"

namespace brelk::host::testing {
namespace {

links::VerbTable storage_verbs_at_now() {
    // The events and file times below are given relative to kNow, so handlers reading the real
    // clock would put them in other windows. The storage-stats handler takes no clock.
    const verbs::storage_verbs::Clock clock = [] { return kNow; };
    links::VerbTable verbs;
    verbs.usage_stats = verbs::storage_verbs::usage_stats_handler(clock);
    verbs.usage_clear = verbs::storage_verbs::usage_clear_handler(clock);
    verbs.storage_stats = verbs::storage_verbs::storage_stats_handler();
    verbs.storage_compact = verbs::storage_verbs::storage_compact_handler(clock);
    return verbs;
}

class StorageVerbs : public ::testing::Test {
  protected:
    // Sends one command and runs its coroutine to the end. The project carries a trailing slash
    // while the events are recorded without one, so a match also needs the path brought to a
    // common form. The shape callback runs last and can override both defaults; an empty one is
    // skipped.
    links::CommandOutcome run(const std::string& action,
                              const std::function<void(tov::TovCommand&)>& shape = {}) {
        tov::TovCommand command = tov::TovCommand::empty();
        command.action = action;
        command.project = "/work/proj/";
        if (shape) shape(command);
        return test_support::run_coroutine(verbs::dispatch_command(f.hub(), std::move(command)));
    }

    // Writes straight to the usage store, past the dispatcher, with a timestamp counted back from
    // kNow.
    void record(const std::string& project, std::chrono::system_clock::duration ago) {
        tov::UsageEvent event;
        event.timestamp = utc(kNow - ago);
        event.project = project;
        event.source = "session";
        event.provider = "openai";
        event.model = "gpt";
        event.input_tokens = 10;
        f.stores().usage->record_event(event);
    }

    MaintenanceFixture f{storage_verbs_at_now()};
};

TEST_F(StorageVerbs, UsageStatsDefaultsToSevenDaysAndTakesAnUnknownRangeAsSuch) {
    record("/work/proj", 1h);
    record("/work/proj", std::chrono::days(20));
    // No query and the unknown "90d" must both behave like "7d".
    for (const std::optional<std::string>& range :
         {std::optional<std::string>{}, std::optional<std::string>{"7d"},
          std::optional<std::string>{"90d"}}) {
        SCOPED_TRACE(range.value_or("no query"));
        const auto reply = run("usage-stats", [&](tov::TovCommand& c) {
            if (range) c.usage_query = tov::UsageQuery{.range = *range};
        });
        ASSERT_TRUE(reply) << reply.error().message;
        ASSERT_TRUE(reply->usage);
        EXPECT_EQ(reply->usage->range, "7d");
        EXPECT_EQ(reply->usage->bucket_granularity, "day");
        EXPECT_EQ(reply->usage->timeline.size(), 7u);
        // Of the events 1 hour and 20 days old, seven days take in just the first. A count of 2
        // would mean that "90d" had been honoured.
        EXPECT_EQ(reply->usage->summary.requests, 1);
        EXPECT_FALSE(reply->accepted);
        EXPECT_FALSE(reply->storage);
        EXPECT_FALSE(reply->error);
    }
    // A one-day range is split by the hour, giving 24 points instead of a single daily one.
    const auto day = run(
        "usage-stats", [](tov::TovCommand& c) { c.usage_query = tov::UsageQuery{.range = "24h"}; });
    ASSERT_TRUE(day && day->usage);
    EXPECT_EQ(day->usage->bucket_granularity, "hour");
    EXPECT_EQ(day->usage->timeline.size(), 24u);
}

TEST_F(StorageVerbs, UsageClearDeletesTheProjectIgnoringCaseOrEveryProject) {
    record("/Work/Proj", 1h);
    record("/work/PROJ", 2h);
    record("/other", 1h);
    int changes = 0;
    // Set after the three events are recorded, so the counter starts with the deletion itself.
    f.stores().usage->set_callback([&changes] { ++changes; });

    const auto project = run("usage-clear");
    ASSERT_TRUE(project) << project.error().message;
    ASSERT_TRUE(project->usage);
    // Three events less the two whose project matches in another letter case leaves the one of
    // /other. The summary therefore spans projects, although the command names one.
    EXPECT_EQ(project->usage->summary.requests, 1);  // the reply already shows the deletion
    EXPECT_EQ(project->usage->range, "7d");
    EXPECT_FALSE(project->accepted);
    // One notification for the whole deletion, though two events went.
    EXPECT_EQ(changes, 1);

    // Gives the second clear something in two projects to delete: this event and the one left in
    // /other.
    record("/work/proj", 1h);
    const auto everything = run("usage-clear", [](tov::TovCommand& c) {
        // The flag outweighs the project that run() still fills in.
        c.all_projects = true;
        c.usage_query = tov::UsageQuery{.range = "30d"};
    });
    ASSERT_TRUE(everything && everything->usage);
    EXPECT_EQ(everything->usage->summary.requests, 0);
    EXPECT_EQ(everything->usage->range, "30d");
    EXPECT_EQ(everything->usage->timeline.size(), 30u);
}

TEST_F(StorageVerbs, StorageStatsMeasuresAndStorageCompactReclaims) {
    // A first compaction settles the databases' own files (journals, shared memory).
    static_cast<void>(maintenance::compact_storage(f.hub(), f.stores(), kNow));
    write_file(f.sessions_dir() / "0123456789abcdef0123456789abcdef" / "session.json",
               std::string(1000, 'x'));
    write_file(f.temp_dir() / "scratch.bin", std::string(300'000, 'x'));
    // A minute old: being recent does not spare a temporary file from the compaction below.
    set_modified(f.temp_dir() / "scratch.bin", kNow - 1min);

    const auto stats = run("storage-stats");
    ASSERT_TRUE(stats) << stats.error().message;
    ASSERT_TRUE(stats->storage);
    EXPECT_FALSE(stats->accepted);
    EXPECT_FALSE(stats->usage);
    EXPECT_EQ(stats->storage->sessions_bytes, 1000);
    EXPECT_EQ(stats->storage->temp_bytes, 300'000);
    EXPECT_GT(stats->storage->databases_bytes, 0);
    // The total may take in more than these three parts, so it is bounded from below and not
    // compared exactly.
    EXPECT_GE(stats->storage->total_bytes, stats->storage->sessions_bytes +
                                               stats->storage->temp_bytes +
                                               stats->storage->databases_bytes);
    EXPECT_EQ(stats->storage->reclaimed_bytes, 0);

    // Admitted like every command: its own sweep finds a command in flight and
    // deletes nothing, yet the temporary folder is emptied.
    const auto old = f.add(std::chrono::days(1000));
    // Taken after the old session is added, as the baseline for the last check.
    const auto sessions_bytes = sessions::storage_stats(f.data()).sessions_bytes;
    // Keeps a request of the test's own open while the compaction runs. It is ended before the
    // outcome is asserted, so a failing ASSERT cannot leave the hub with an open request.
    ASSERT_TRUE(f.hub().begin_request());
    const auto compact = run("storage-compact");
    f.hub().end_request();
    ASSERT_TRUE(compact) << compact.error().message;
    ASSERT_TRUE(compact->storage);
    EXPECT_TRUE(compact->accepted);
    EXPECT_FALSE(compact->usage);
    EXPECT_EQ(compact->storage->temp_bytes, 0);
    // At least 300,000 - 65,536 = 234,464 bytes: the scratch file's size, less what the databases
    // may grow meanwhile.
    EXPECT_GE(compact->storage->reclaimed_bytes,
              300'000 - 64 * 1024);  // allowing for database pages
    // A session dated 1000 days back survives because the sweep was held off, not because of its
    // age.
    EXPECT_TRUE(f.kept(old->view().id));
    EXPECT_GE(compact->storage->sessions_bytes, sessions_bytes - 64 * 1024);
}

}  // namespace
}  // namespace brelk::host::testing
