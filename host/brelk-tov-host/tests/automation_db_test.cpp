// automation.sqlite on real files: schema and migrations, the cached routines, hooks
// and paused projects, the flow-run history, and a writer killed part-way.
#include "brelk/tov_host/stores/automation_db.hpp"

#include <gtest/gtest.h>

#include <random>

#include "brelk/test_support/crash_support.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "db_test_support.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using base::sqlite_store::Connection;
using db_test::exec;
using db_test::number;
using db_test::strings;
using test_support::TempDir;
using tov::FlowRunView;
using tov::FlowTriggerView;
using tov::SessionHookView;

// Stored as "2026-06-01T08:00:00+00:00", the text SavingTwiceKeepsTheFirstFieldsAndAddsLines
// expects. The tests build their other times as offsets from this one, so moving it changes that
// literal too.
const tov::codec::UtcTime kAutomationDbT0 = sys_days{2026y / June / 1} + 8h;

// Returns null after a failed open, because a gtest ASSERT cannot be used in a function that
// returns a value. Tests that check the pointer stop there; the others dereference it directly.
// Several tests call this twice on one folder to compare what the first instance answers with what
// a new one reads from the file.
std::shared_ptr<stores::AutomationDb> open_db(const fs::path& dir) {
    auto db = stores::AutomationDb::open(dir, {});
    // The streamed part runs only when the check fails, so error() is not asked of a successful
    // open.
    EXPECT_TRUE(db) << db.error().message;
    return db ? *db : nullptr;
}

// Leaves next_run_utc unset, so a routine built here is not due until the test gives it a time.
// The remaining fields stay at the view's own defaults.
FlowTriggerView routine(std::string id, std::string project, std::string flow = "/p/a.brelkflow") {
    FlowTriggerView t;
    t.id = std::move(id);
    t.project = std::move(project);
    t.flow_path = std::move(flow);
    t.kind = "timer";
    t.spec = "every 5m";
    return t;
}

// The default state counts as finished, which makes a run a candidate for pruning; pass "running"
// or "paused" for one that has to survive it. Without a trigger the run belongs to no routine.
FlowRunView run_view(std::string id, std::string project, tov::codec::UtcTime started,
                     std::string state = "succeeded",
                     std::optional<std::string> trigger = std::nullopt,
                     std::string flow = "/p/a.brelkflow") {
    FlowRunView r;
    r.run_id = std::move(id);
    r.project = std::move(project);
    r.flow_path = std::move(flow);
    r.flow_name = "a";
    r.state = std::move(state);
    r.trigger_id = std::move(trigger);
    r.started_at = started;
    return r;
}

stores::FlowLogRow line(std::int64_t seq, std::string message) {
    return stores::FlowLogRow{seq, kAutomationDbT0 + seconds(seq), "info", std::nullopt,
                              std::move(message)};
}

// A version-3 file: routines of the first layout, the retired coordinator tables and runs.
void write_version3(const fs::path& file, bool with_coordinators) {
    // The two runs differ in trigger_source, 'coordinator' for c1 and 'manual' for m1, and have
    // one log line each, so the migration can be seen to drop one run together with its line and
    // keep the other. The routine r1 carries a last_run_utc that is no time. Setting user_version
    // at the end is what marks the file as version 3 for the next open.
    exec(file, R"sql(
CREATE TABLE triggers (id TEXT PRIMARY KEY, project TEXT NOT NULL, flow_path TEXT NOT NULL, kind TEXT NOT NULL,
  enabled INTEGER NOT NULL, spec TEXT NOT NULL, concurrency TEXT NOT NULL, debounce_ms INTEGER NOT NULL,
  max_failures INTEGER NOT NULL, consecutive_failures INTEGER NOT NULL, auto_paused INTEGER NOT NULL,
  next_run_utc TEXT, last_run_utc TEXT, last_error TEXT);
INSERT INTO triggers VALUES ('r1', '/p', '/p/a.brelkflow', 'file', 1, '*.cs', 'skip', 500, 5, 0, 0, NULL,
  'garbage', NULL);
CREATE TABLE flow_runs (run_id TEXT PRIMARY KEY, project TEXT NOT NULL, flow_path TEXT NOT NULL,
  flow_name TEXT NOT NULL, state TEXT NOT NULL, trigger_source TEXT NOT NULL, trigger_id TEXT,
  started_at TEXT NOT NULL, finished_at TEXT, elapsed_ms INTEGER, error TEXT, failed_node_id TEXT,
  has_result INTEGER NOT NULL, result_json TEXT, snapshot_json TEXT NOT NULL);
CREATE TABLE flow_logs (run_id TEXT NOT NULL, seq INTEGER NOT NULL, timestamp TEXT NOT NULL, level TEXT NOT NULL,
  node_id TEXT, message TEXT NOT NULL, PRIMARY KEY (run_id, seq));
INSERT INTO flow_runs VALUES ('c1', '/p', 'f', 'f', 'succeeded', 'coordinator', NULL, 't', NULL, NULL, NULL, NULL,
  0, NULL, '{}');
INSERT INTO flow_runs VALUES ('m1', '/p', 'f', 'f', 'succeeded', 'manual', NULL, 't', NULL, NULL, NULL, NULL,
  0, NULL, '{}');
INSERT INTO flow_logs VALUES ('c1', 1, 't', 'info', NULL, 'x');
INSERT INTO flow_logs VALUES ('m1', 1, 't', 'info', NULL, 'x');
CREATE TABLE coordinator_inbox (x TEXT);
CREATE TABLE flow_watches (x TEXT);
PRAGMA user_version=3;
)sql");
    // The table is optional so that the migration also runs on a file without it. One row is
    // paused and one is not, which shows that the flag's value is carried over and not merely the
    // presence of a row.
    if (with_coordinators) {
        exec(file,
             "CREATE TABLE coordinators (project TEXT, automation_paused INTEGER);"
             "INSERT INTO coordinators VALUES ('C:\\Paused', 1), ('C:\\Running', 0);");
    }
}

TEST(AutomationDbSchema, NewFileEndsAtVersion7) {
    TempDir tmp("automation-db");
    // The returned instance is dropped at the end of this statement, so the checks below look at
    // what is in the file and not at state held in memory.
    ASSERT_TRUE(open_db(tmp.path()));
    const fs::path file = tmp / "automation.sqlite";
    EXPECT_EQ(number(file, "PRAGMA user_version"), 7);
    EXPECT_EQ(strings(file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::string>{"flow_logs", "flow_runs", "hooks", "project_automation",
                                        "triggers"}));
    // SQLite creates its own indexes for primary keys and stores no SQL text for them; the IS NOT
    // NULL condition keeps those out of the list.
    EXPECT_EQ(
        strings(
            file,
            "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
        (std::vector<std::string>{"ix_flow_runs_project_started", "ix_flow_runs_routine",
                                  "ix_hooks_project", "ix_triggers_due"}));
    // The first fourteen columns are those of the version-3 table in the same order, and the six
    // from "name" on follow them. A new file thus has the order that appending columns to an old
    // table gives, and statements that rely on column position fit both.
    EXPECT_EQ(
        strings(file, "SELECT name FROM pragma_table_info('triggers') ORDER BY cid"),
        (std::vector<std::string>{
            "id",          "project",      "flow_path",    "kind",         "enabled",
            "spec",        "concurrency",  "debounce_ms",  "max_failures", "consecutive_failures",
            "auto_paused", "next_run_utc", "last_run_utc", "last_error",   "name",
            "target_kind", "prompt",       "session_id",   "last_outcome", "model_filter"}));
    // Opening again changes nothing.
    ASSERT_TRUE(open_db(tmp.path()));
    EXPECT_EQ(number(file, "PRAGMA user_version"), 7);
}

TEST(AutomationDbSchema, Version3MigratesWithAndWithoutCoordinators) {
    for (const bool with_coordinators : {true, false}) {
        TempDir tmp("automation-db");
        const fs::path file = tmp / "automation.sqlite";
        write_version3(file, with_coordinators);
        auto db = open_db(tmp.path());
        ASSERT_TRUE(db);
        EXPECT_EQ(number(file, "PRAGMA user_version"), 7);
        // The same five tables as in a new file: coordinator_inbox, flow_watches and, where it was
        // present, coordinators are gone.
        EXPECT_EQ(strings(file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
                  (std::vector<std::string>{"flow_logs", "flow_runs", "hooks", "project_automation",
                                            "triggers"}));
        // Run c1 came from a coordinator and is removed. Its log line has to go as well, or
        // flow_logs would hold a row whose run no longer exists.
        EXPECT_EQ(strings(file, "SELECT run_id FROM flow_runs"), std::vector<std::string>{"m1"});
        EXPECT_EQ(strings(file, "SELECT run_id FROM flow_logs"), std::vector<std::string>{"m1"});
        // The pause is stored for C:\Paused and asked for in lower case, so this also covers
        // matching without regard to case. Without the coordinators table there is nothing to
        // carry over and the answer is false.
        EXPECT_EQ(db->is_project_paused("c:\\paused"), with_coordinators);
        EXPECT_FALSE(db->is_project_paused("c:\\running"));
        const auto routines = db->list_triggers(std::nullopt);
        ASSERT_EQ(routines.size(), 1u);
        // Columns that version 3 did not have take values that keep an old routine working as
        // before: it targets a flow, and has an empty name, an empty prompt and no session.
        EXPECT_EQ(routines[0].name, "");
        EXPECT_EQ(routines[0].target_kind, "flow");
        EXPECT_EQ(routines[0].prompt, "");
        EXPECT_FALSE(routines[0].session_id);
        EXPECT_FALSE(routines[0].last_run_utc);  // a stored time that does not parse
    }
}

// Saving under an id that exists updates the routine but keeps project, flow path, kind, target
// kind and session from the first save. Every field that may change gets a new value here, so a
// column forgotten in the update shows up as a difference.
TEST(AutomationDbRoutines, ExistingRoutineKeepsItsImmutableFields) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    auto first = routine("r1", "/work/b");
    first.target_kind = "agent";
    first.session_id = "s1";
    ASSERT_TRUE(db->save_trigger(first));
    auto changed = routine("r1", "/work/other", "/work/other/x.brelkflow");
    changed.kind = "file";
    changed.target_kind = "flow";
    changed.session_id = "s2";
    changed.name = "Nightly";
    changed.enabled = false;
    changed.spec = "daily 02:00";
    changed.concurrency = "queue_latest";
    changed.debounce_ms = 9;
    changed.max_consecutive_failures = 8;
    changed.consecutive_failures = 2;
    changed.auto_paused = true;
    changed.next_run_utc = kAutomationDbT0;
    changed.last_run_utc = kAutomationDbT0 - hours(1);
    changed.last_error = "boom";
    changed.last_outcome = "failed";
    changed.prompt = "p";
    changed.model_filter = "m";
    ASSERT_TRUE(db->save_trigger(changed));
    // Starts from the second save and puts back the five fields that must not move, which leaves
    // the rest of the comparison to the view's equality.
    auto expected = changed;
    expected.project = "/work/b";
    expected.flow_path = "/p/a.brelkflow";
    expected.kind = "timer";
    expected.target_kind = "agent";
    expected.session_id = "s1";
    EXPECT_EQ(db->list_triggers(std::nullopt), std::vector<FlowTriggerView>{expected});
    // The first instance answers for its own view of the routines, this second one for what
    // reached the file. Both have to agree, or a routine would change when the host restarts.
    auto again = open_db(tmp.path());
    EXPECT_EQ(again->list_triggers(std::nullopt), std::vector<FlowTriggerView>{expected});
}

// Routines are listed by project, then flow path, then id. They are saved here in nearly the
// opposite order, so a list in order of insertion would fail.
TEST(AutomationDbRoutines, OrderLookupsPausingAndDueTimers) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    ASSERT_TRUE(db->save_trigger(routine("r2", "c:\\work\\app", "/b")));
    ASSERT_TRUE(db->save_trigger(routine("r1", "c:\\work\\app", "/b")));
    ASSERT_TRUE(db->save_trigger(routine("r0", "c:\\work\\app", "/a")));
    ASSERT_TRUE(db->save_trigger(routine("z", "B:\\first")));
    std::vector<std::string> ids;
    for (const auto& t : db->list_triggers(std::nullopt)) ids.push_back(t.id);
    // "B:\first" comes before the "c:\work\app" routines; among those, r0 leads because its flow
    // /a sorts before /b, and r1 and r2 share a flow and are told apart by id.
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "r0", "r1", "r2"}));
    // Projects are matched without regard to case, ids exactly: "R1" does not find r1. An id that
    // belongs to another project, such as z, is not found either.
    EXPECT_EQ(db->list_triggers("C:\\Work\\App").size(), 3u);
    EXPECT_TRUE(db->find_trigger("C:\\Work\\App", "r1"));
    EXPECT_FALSE(db->find_trigger("C:\\Work\\App", "R1"));
    EXPECT_FALSE(db->find_trigger("C:\\Work\\App", "z"));

    // Three timers around the queried moment: one due exactly then, one a nanosecond later and one
    // due but disabled. Only the first may be returned, so the comparison includes the moment
    // itself and must not round the fraction away.
    auto due = routine("due", "C:\\Repo");
    due.next_run_utc = kAutomationDbT0;
    ASSERT_TRUE(db->save_trigger(due));
    auto later = routine("later", "/x");
    later.next_run_utc = kAutomationDbT0 + nanoseconds(1);
    ASSERT_TRUE(db->save_trigger(later));
    auto off = routine("off", "/x");
    off.next_run_utc = kAutomationDbT0;
    off.enabled = false;
    ASSERT_TRUE(db->save_trigger(off));
    // Asks the database anew on each call, so the same lambda shows the effect of pausing and
    // resuming.
    const auto due_ids = [&] {
        std::vector<std::string> out;
        for (const auto& t : db->due_timer_triggers(kAutomationDbT0)) out.push_back(t.id);
        return out;
    };
    EXPECT_EQ(due_ids(), std::vector<std::string>{"due"});
    // A pause is a row in project_automation and resuming deletes that row, so the count goes from
    // 1 back to 0. Resuming with different casing has to reach the same row; otherwise the project
    // would stay paused.
    ASSERT_TRUE(db->set_project_paused("C:\\Repo", true));
    EXPECT_TRUE(db->is_project_paused("c:\\repo"));
    EXPECT_TRUE(due_ids().empty());
    EXPECT_EQ(number(tmp / "automation.sqlite", "SELECT count(*) FROM project_automation"), 1);
    ASSERT_TRUE(db->set_project_paused("c:\\REPO", false));
    EXPECT_FALSE(db->is_project_paused("C:\\Repo"));
    EXPECT_EQ(number(tmp / "automation.sqlite", "SELECT count(*) FROM project_automation"), 0);
    // Pausing hides the due routine without altering it: its next run time is still there once the
    // project resumes.
    EXPECT_EQ(due_ids(), std::vector<std::string>{"due"});

    // The fallback is the opposite of the expected answer, so a failed call cannot pass for
    // "nothing deleted" or "deleted".
    EXPECT_EQ(db->delete_trigger("missing").value_or(true), false);
    EXPECT_EQ(db->delete_trigger("r1").value_or(false), true);
    EXPECT_FALSE(db->find_trigger("c:\\work\\app", "r1"));

    // save_trigger leaves the session of an existing routine alone, so this call is how it is
    // replaced. The change is checked in the open instance and again in a new one that reads the
    // file.
    ASSERT_TRUE(db->reset_trigger_session("due", "s9"));
    EXPECT_EQ(db->find_trigger("c:\\repo", "due")->session_id, "s9");
    EXPECT_EQ(open_db(tmp.path())->find_trigger("c:\\repo", "due")->session_id, "s9");
}

TEST(AutomationDbHooks, StoredValuesReadWithTheirRules) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    SessionHookView hook;
    hook.id = "h1";
    hook.project = "/p";
    hook.name = "Review";
    hook.model = tov::ModelChoice{"openai", "gpt", std::nullopt, "high"};
    hook.last_run_utc = kAutomationDbT0;
    ASSERT_TRUE(db->save_hook(hook));
    // As with routines, a second save keeps the project of the first and takes the new prompt.
    auto moved = hook;
    moved.project = "/elsewhere";
    moved.prompt = "check";
    ASSERT_TRUE(db->save_hook(moved));
    // The expected hook is the second save with its project put back to "/p", built in place by a
    // lambda that is called at once. Asking for "/P" covers matching without regard to case.
    EXPECT_EQ(db->list_hooks("/P"), std::vector<SessionHookView>{[&] {
                  auto h = moved;
                  h.project = "/p";
                  return h;
              }()});
    EXPECT_TRUE(db->find_hook("/P", "h1"));

    // These rows are written past save_hook, to give the reader values it has to cope with: a
    // model that is not JSON, the mode 'Ask', iteration counts of 0 and 50 and a last run that is
    // no time.
    exec(tmp / "automation.sqlite",
         "INSERT INTO hooks VALUES ('h2', '/p', 'A', 'after_round', '', 'agent', '{not json', '', "
         "'Ask', '', 0, 1, "
         "NULL, NULL, NULL);"
         "INSERT INTO hooks VALUES ('h3', '/p', 'B', 'after_round', '', 'agent', NULL, '', 'auto', "
         "'', 50, 0, "
         "NULL, 'nope', NULL);");
    // A new instance is opened so that the rows inserted behind the first one's back are read from
    // the file.
    auto reloaded = open_db(tmp.path());
    const auto hooks = reloaded->list_hooks("/p");
    ASSERT_EQ(hooks.size(), 3u);
    // The hooks come in order of name, A, B, Review; by id, h1 would be first.
    EXPECT_EQ(hooks[0].id, "h2");
    // A mode that is not recognised falls back to "read_only", while the known "auto" of h3 is
    // kept. A bad value thus narrows what a hook may do instead of making the whole list
    // unreadable.
    EXPECT_EQ(hooks[0].permission_mode, "read_only");
    // Iteration counts are brought into the range 1 to 20: the stored 0 reads as 1 and the 50 of
    // h3 as 20.
    EXPECT_EQ(hooks[0].max_iterations, 1);
    EXPECT_FALSE(hooks[0].model);
    EXPECT_EQ(hooks[1].id, "h3");
    EXPECT_EQ(hooks[1].permission_mode, "auto");
    EXPECT_EQ(hooks[1].max_iterations, 20);
    EXPECT_FALSE(hooks[1].last_run_utc);
    // The well-formed hook saved through the API keeps its model and time beside the two damaged
    // rows.
    EXPECT_EQ(hooks[2].model, hook.model);
    EXPECT_EQ(hooks[2].last_run_utc, kAutomationDbT0);
    EXPECT_EQ(reloaded->delete_hook("h2").value_or(false), true);
    EXPECT_EQ(reloaded->delete_hook("h2").value_or(true), false);
}

// The text written for a log line's time is the stored text of that time, whether the
// second was seen just before or not: whole seconds, milli-, micro- and nanosecond fractions,
// second, day and year boundaries, going back in time and times before 1970.
TEST(FlowHistory, LogLineTimesReadAsTheStoredTimeText) {
    const tov::codec::UtcTime t0 = kAutomationDbT0;
    // The order matters, since a writer that reuses the previous second meets both repeats and
    // jumps. t0 - 1ns falls back to 07:59:59.999999999, and t0 + 17h appears twice in a row. The
    // value of -1.5 s is 23:59:58.5 on 31 December 1969; rounding toward zero instead of down
    // would give the wrong second with a negative fraction.
    const std::vector<tov::codec::UtcTime> times{
        t0,
        t0 + milliseconds(1),
        t0 + milliseconds(999),
        t0 + microseconds(1),
        t0 + microseconds(120),
        t0 + nanoseconds(1),
        t0 + nanoseconds(999'999'999),
        t0 + seconds(1),
        t0 + seconds(1) + nanoseconds(10),
        t0 + milliseconds(100),
        t0 - nanoseconds(1),
        t0 + hours(24 * 365) + nanoseconds(5'000),
        tov::codec::UtcTime(nanoseconds(-1'500'000'000)),
        tov::codec::UtcTime(nanoseconds(0)),
        t0 + hours(16) + minutes(59) + seconds(59) + nanoseconds(999'999'000),
        t0 + hours(17),
        t0 + hours(17),
        sys_days{2026y / December / 31} + hours(23) + minutes(59) + seconds(59) + milliseconds(999),
        sys_days{2027y / January / 1} + nanoseconds(7),
    };
    // One object serves the whole loop, so anything it keeps from one time is in play for the
    // next. A new object for each time would not test that.
    stores::automation_db::StoredTimeText text;
    // Starts with longer, unrelated text to show that write replaces the string and does not
    // append to it or leave a tail behind.
    std::string written = "left over from an earlier line";
    for (const auto time : times) {
        text.write(time, written);
        EXPECT_EQ(written, base::sqlite_store::stored_time(time))
            << time.time_since_epoch().count();
    }
}

// A run's lines of any count come back as saved, in order: whole batches of rows and
// the lines after the last one, with and without a node, saved again in part.
TEST(FlowHistory, EveryLineOfALongLogIsSaved) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    // The counts lie around multiples of 64: one short, exact, one over, and 200 = 3 * 64 + 8,
    // which has several full groups and a remainder.
    for (const std::int64_t count : {1, 63, 64, 65, 200}) {
        SCOPED_TRACE(count);
        const std::string id = "run-" + std::to_string(count);
        std::vector<stores::FlowLogRow> saved;
        for (std::int64_t seq = 1; seq <= count; ++seq) {
            stores::FlowLogRow row = line(seq, "line " + std::to_string(seq) + " \u2026 'quoted'");
            if (seq % 3 == 0) row.node_id = "n" + std::to_string(seq);
            if (seq % 5 == 0) row.level = "warn";
            saved.push_back(std::move(row));
        }
        ASSERT_TRUE(db->save_flow_run(run_view(id, "/p", kT0, "succeeded"), saved));
        // Saved again with its last line changed: the line is replaced, none is added.
        saved.back().message = "the last line again";
        ASSERT_TRUE(db->save_flow_run(run_view(id, "/p", kT0, "succeeded"), {saved.back()}));
        std::vector<stores::FlowLogRow> read;
        // Asks for one line more than was saved, so a surplus row is read and makes the comparison
        // fail. With 200 lines the first page returns them all, the second is empty and ends the
        // loop.
        while (read.size() < static_cast<std::size_t>(count) + 1) {
            const auto page =
                db->query_flow_logs(id, static_cast<std::int32_t>(read.size()), 500, std::nullopt);
            if (page.empty()) break;
            read.insert(read.end(), page.begin(), page.end());
        }
        EXPECT_EQ(read, saved);
    }
}

// A save whose commit grows the log past its checkpoint limit leaves the checkpoint to
// checkpoint_saved_runs: the rows are read back from the log before it, the database file
// takes them only then, once; a small save leaves none due; later commits checkpoint as before.
TEST(FlowHistory, ALargeSavesCheckpointComesAfterIt) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    db->store().set_enabled(
        true);  // the host's one connection, whose log is kept between operations
    const fs::path file = tmp / "automation.sqlite";
    // Measures the main database file alone. Commits that are still in the write-ahead log beside
    // it do not change this size, which is how the test tells a commit from a checkpoint.
    const auto file_size = [&] { return fs::file_size(file); };
    // The setting belongs to a connection, so it is read through the store's own one. A failed
    // read gives -1, which cannot equal the expected page count.
    const auto autocheckpoint = [&] {
        auto pages = db->store().with_connection(
            [](Connection& c) { return c.scalar("PRAGMA wal_autocheckpoint"); });
        return pages.value_or(-1);
    };

    ASSERT_TRUE(db->save_flow_run(run_view("small", "/p", kT0, "succeeded"),
                                  {line(1, "one"), line(2, "two")}));
    // Taken after the small save and compared after the call below: with nothing due, the call
    // succeeds and leaves the file as it was.
    const auto before = file_size();
    ASSERT_TRUE(db->checkpoint_saved_runs());
    EXPECT_EQ(file_size(), before);

    // 2000 messages of 4000 characters are 8,000,000 bytes, about twice the 1000 pages of the
    // automatic limit at SQLite's default page size of 4096 bytes.
    std::vector<stores::FlowLogRow> lines;
    for (std::int64_t seq = 1; seq <= 2000; ++seq)
        lines.push_back(line(seq, std::string(4000, 'x')));
    ASSERT_TRUE(db->save_flow_run(run_view("large", "/p", kT0, "succeeded"), lines));
    EXPECT_EQ(file_size(), before);
    // Offset 1999 leaves one line, the last of the 2000, although ten are asked for. It can be
    // read while the file has not grown, so it comes from the log.
    EXPECT_EQ(db->query_flow_logs("large", 1999, 10, std::nullopt),
              std::vector<stores::FlowLogRow>{lines.back()});
    // The automatic limit is in force again after the large save; were it left off, later commits
    // would let the log grow without a checkpoint.
    EXPECT_EQ(autocheckpoint(), 1000);

    ASSERT_TRUE(db->checkpoint_saved_runs());
    const auto checkpointed = file_size();
    // The file grows by more than the bare message text, since rows also hold their other columns.
    // The second call below finds nothing left to do and the size stays put.
    EXPECT_GT(checkpointed, before + 2000 * 4000);
    ASSERT_TRUE(db->checkpoint_saved_runs());
    EXPECT_EQ(file_size(), checkpointed);
    EXPECT_EQ(db->query_flow_logs("large", 0, 500, std::nullopt).size(), 500u);
}

// Lines stored after their run's row and its first lines read back as lines stored with it; a
// run the history let go of meanwhile gets none; lines that cannot be stored take the row and
// its first lines with them.
TEST(FlowHistory, LinesStoredAfterTheRowAreTheRunsOrTheRowGoes) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    const fs::path file = tmp / "automation.sqlite";
    std::vector<stores::FlowLogRow> lines;
    // 130 lines are split at 40: the run "together" gets them in one save, "apart" gets 40 with
    // its row and the other 90 afterwards.
    for (std::int64_t seq = 1; seq <= 130; ++seq)
        lines.push_back(line(seq, "line " + std::to_string(seq)));
    ASSERT_TRUE(db->save_flow_run(run_view("together", "/p", kAutomationDbT0), lines));
    const std::vector<stores::FlowLogRow> first(lines.begin(), lines.begin() + 40);
    ASSERT_TRUE(db->save_flow_run(run_view("apart", "/p", kAutomationDbT0), first));
    EXPECT_EQ(db->query_flow_logs("apart", 0, 500, std::nullopt), first);
    ASSERT_TRUE(db->save_flow_logs("apart", std::span(lines).subspan(40)));
    // Compares the stored text itself and not just the parsed rows, so both ways of saving must
    // write times in the same form. node_id is left out because these lines have none, and joining
    // a NULL with || would turn the whole string into NULL.
    EXPECT_EQ(strings(file,
                      "SELECT seq || timestamp || level || message FROM flow_logs WHERE "
                      "run_id='apart' ORDER BY seq"),
              strings(file,
                      "SELECT seq || timestamp || level || message FROM flow_logs WHERE "
                      "run_id='together' ORDER BY seq"));
    EXPECT_EQ(db->query_flow_logs("apart", 0, 500, std::nullopt), lines);

    // No row exists for "gone", as for a run deleted while its lines were still waiting. The call
    // reports success but stores nothing, since lines without a run could not be listed or pruned
    // with it.
    EXPECT_TRUE(db->save_flow_logs("gone", lines));
    EXPECT_EQ(number(file, "SELECT count(*) FROM flow_logs WHERE run_id='gone'"), 0);

    ASSERT_TRUE(db->save_flow_run(run_view("unwritable", "/p", kAutomationDbT0), first));
    exec(file,
         "CREATE TRIGGER refuse BEFORE INSERT ON flow_logs WHEN NEW.seq > 100 BEGIN SELECT "
         "RAISE(ABORT, 'no room'); END;");
    const auto refused = db->save_flow_logs("unwritable", std::span(lines).subspan(40));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("no room"), std::string::npos)
        << refused.error().message;
    // The row and the 40 lines were committed by an earlier call, so undoing the failed save alone
    // would leave them. They have to be removed as well; otherwise the history would show a run
    // with a log that breaks off.
    EXPECT_EQ(number(file, "SELECT count(*) FROM flow_runs WHERE run_id='unwritable'"), 0);
    EXPECT_EQ(number(file, "SELECT count(*) FROM flow_logs WHERE run_id='unwritable'"), 0);
    // The runs "together" and "apart" are untouched by the removal.
    EXPECT_EQ(number(file, "SELECT count(*) FROM flow_runs"), 2);
}

TEST(FlowHistory, SavingTwiceKeepsTheFirstFieldsAndAddsLines) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    auto first = run_view("r1", "/p", kAutomationDbT0, "running", "t1");
    ASSERT_TRUE(db->save_flow_run(first, {line(1, "one"), line(2, "two")}));
    // Differs from the first save in project, start, trigger and state, to show which columns an
    // update may touch. In the row the first three stay and only the state follows.
    auto second = run_view("r1", "/other", kAutomationDbT0 + hours(1), "succeeded");
    second.has_result = true;
    second.result_json = "{\"x\":1}";
    ASSERT_TRUE(db->save_flow_run(second, {line(2, "two again"), line(3, "three")}));
    const fs::path file = tmp / "automation.sqlite";
    EXPECT_EQ(strings(file,
                      "SELECT project || '|' || started_at || '|' || trigger_id || '|' || state "
                      "FROM flow_runs"),
              std::vector<std::string>{"/p|2026-06-01T08:00:00+00:00|t1|succeeded"});
    // The result column stays NULL even though the saved view carries a result and has_result is
    // set. The result comes back through the snapshot, as the last comparison in this test shows.
    EXPECT_EQ(
        number(file, "SELECT count(*) FROM flow_runs WHERE result_json IS NULL AND has_result=1"),
        1);
    const auto lines = db->query_flow_logs("r1", 0, 10, std::nullopt);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].message, "two again");
    EXPECT_EQ(lines[2], line(3, "three"));
    // Filtering uses the row's columns, so the run is found under "/p", while the returned view
    // comes from the snapshot and says "/other".
    const auto runs = db->query_flow_runs({"/P", std::nullopt, std::nullopt}, 10, 0);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0], second);  // the snapshot as last saved
}

TEST(FlowHistory, ListsClampPageAndFilter) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    for (int i = 0; i < 205; ++i) {
        // Padding to three digits makes text order equal numeric order, which the descending id
        // order among equal start times depends on.
        const std::string id = "run" +
                               std::string(i < 10    ? "00"
                                           : i < 100 ? "0"
                                                     : "") +
                               std::to_string(i);
        // i / 2 gives two neighbouring runs the same start: run202 and run203 both begin at +101
        // s, run204 alone at +102 s. Odd numbers belong to routine "t", even ones to "u".
        ASSERT_TRUE(db->save_flow_run(
            run_view(id, "/p", kAutomationDbT0 + seconds(i / 2), "succeeded", i % 2 ? "t" : "u"),
            {}));
    }
    ASSERT_TRUE(db->save_flow_run(
        run_view("x", "/q", kAutomationDbT0, "failed", std::nullopt, "/q/b.brelkflow"),
        {line(1, "q"), line(2, "q2")}));
    exec(tmp / "automation.sqlite",
         "UPDATE flow_runs SET snapshot_json='{broken' WHERE run_id='run000'");
    const stores::FlowRunFilter all{"/P", std::nullopt, std::nullopt};
    struct Case {
        std::int32_t limit, offset;
        std::size_t count;
        std::string first;
    };
    // Limits are brought into 1 to 200 and a negative offset counts as 0. In the last case, offset
    // 200 leaves run004 down to run000; the snapshot of run000 cannot be read, so four come back
    // and not five.
    for (const auto& c : std::vector<Case>{{0, 0, 1, "run204"},
                                           {1000, 0, 200, "run204"},
                                           {5, -3, 5, "run204"},
                                           {2, 1, 2, "run203"},
                                           {10, 200, 4, "run004"}}) {
        auto runs = db->query_flow_runs(all, c.limit, c.offset);
        ASSERT_TRUE(runs);
        EXPECT_EQ(runs->size(), c.count) << c.limit << " " << c.offset;
        if (!runs->empty()) {
            EXPECT_EQ(runs->front().run_id, c.first) << c.limit << " " << c.offset;
        }
    }
    // run205 of equal start time is listed by descending id; the broken snapshot is left out.
    auto tail = db->query_flow_runs(all, 200, 203);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->size(), 1u);
    EXPECT_EQ((*tail)[0].run_id, "run001");
    // The flow path is matched without regard to case, the routine id exactly: the odd numbers 1
    // to 203 are 102 runs, while "T" finds none.
    EXPECT_EQ(db->query_flow_runs({"/p", "/P/A.BRELKFLOW", "t"}, 200, 0)->size(), 102u);
    EXPECT_EQ(db->query_flow_runs({"/p", std::nullopt, "T"}, 200, 0)->size(), 0u);

    // The second argument is the number of the first SQL parameter, so the condition can follow
    // others in a statement. A filter field that is not set takes no number: without a flow path
    // the trigger moves up from ?3 to ?2.
    const auto filter_sql = stores::automation_db::flow_run_filter_sql({"/p", "/f", "t"}, 4);
    EXPECT_EQ(filter_sql.condition,
              "project=?4 COLLATE NOCASE AND flow_path=?5 COLLATE NOCASE AND trigger_id=?6");
    EXPECT_EQ(stores::automation_db::flow_run_filter_sql({"/p", std::nullopt, "t"}, 1).condition,
              "project=?1 COLLATE NOCASE AND trigger_id=?2");

    // Lines accumulate over the saves: 1 and 2 from the first, then 3 to 600 one at a time. The
    // 600 exceed the largest page of 500, which the checks below need.
    for (int i = 3; i <= 600; ++i)
        ASSERT_TRUE(
            db->save_flow_run(run_view("x", "/q", kAutomationDbT0, "failed"), {line(i, "l")}));
    EXPECT_EQ(db->query_flow_logs("x", 0, 0, std::nullopt).size(), 1u);
    EXPECT_EQ(db->query_flow_logs("x", 0, 10000, std::nullopt).size(), 500u);
    EXPECT_EQ(db->query_flow_logs("x", -5, 2, std::nullopt).front().seq, 1);
    // With a filter, lines are returned only if their run matches it. Run x belongs to "/q", so
    // "/Q" finds its lines and "/p" gets an empty list although the run id exists.
    EXPECT_EQ(
        db->query_flow_logs("x", 0, 10, stores::FlowRunFilter{"/Q", std::nullopt, std::nullopt})
            .size(),
        10u);
    EXPECT_TRUE(
        db->query_flow_logs("x", 0, 10, stores::FlowRunFilter{"/p", std::nullopt, std::nullopt})
            .empty());

    exec(tmp / "automation.sqlite",
         "UPDATE flow_logs SET timestamp='soon', node_id='n' WHERE run_id='x' AND seq=1");
    // A log time that cannot be parsed reads as the current time. The value is not fixed, so it is
    // bracketed between clock readings taken before and after the query.
    const auto before = system_clock::now();
    const auto odd = db->query_flow_logs("x", 0, 1, std::nullopt);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_GE(odd[0].timestamp, before);
    EXPECT_LE(odd[0].timestamp, system_clock::now());
    EXPECT_EQ(odd[0].node_id, "n");
}

TEST(FlowHistory, PruningKeepsTheNewestFinishedRunsAndLiveOnes) {
    TempDir tmp("automation-db");
    auto db = open_db(tmp.path());
    // Numbers from 1000 keep the ids at four digits, so min(run_id) below is also the oldest run.
    // Each run has one line, which makes the deleted rows easy to count.
    for (int i = 0; i < 250; ++i) {
        ASSERT_TRUE(db->save_flow_run(run_view("f" + std::to_string(1000 + i), "/p",
                                               kAutomationDbT0 + seconds(i), "succeeded", "t"),
                                      {line(1, "x")}));
    }
    // These three are older than the 250 above. The running and the paused one must stay because
    // they are not finished; the failed one belongs to another routine.
    ASSERT_TRUE(db->save_flow_run(
        run_view("live", "/p", kAutomationDbT0 - hours(5), "running", "t"), {line(1, "x")}));
    ASSERT_TRUE(
        db->save_flow_run(run_view("held", "/p", kAutomationDbT0 - hours(6), "paused", "t"), {}));
    ASSERT_TRUE(
        db->save_flow_run(run_view("other", "/p", kAutomationDbT0 - hours(6), "failed", "u"), {}));
    // Without a cutoff and with a count of 0 nothing is deleted: zero means no limit here, not
    // "keep none".
    EXPECT_EQ(db->prune_flow_runs(std::nullopt, 0).value_or(-1), 0);
    // The limit of 200 applies per routine. "t" loses its 50 oldest finished runs, while the still
    // older run of "u" stays because it is the sole one of its routine.
    EXPECT_EQ(db->prune_flow_runs(std::nullopt, 200).value_or(-1),
              100);  // 50 runs and their 50 lines
    const fs::path file = tmp / "automation.sqlite";
    EXPECT_EQ(
        number(file, "SELECT count(*) FROM flow_runs WHERE trigger_id='t' AND state='succeeded'"),
        200);
    EXPECT_EQ(strings(file, "SELECT min(run_id) FROM flow_runs WHERE state='succeeded'"),
              std::vector<std::string>{"f1050"});
    // 200 lines of the remaining runs and the one of "live".
    EXPECT_EQ(number(file, "SELECT count(*) FROM flow_logs"), 201);
    // The cutoff includes its own moment: f1060 starts at exactly +60 s and is deleted. That makes
    // 11 runs, 11 lines and the failed run of "u", 23 rows; leaving f1060 out would give 21.
    EXPECT_EQ(db->prune_flow_runs(kAutomationDbT0 + seconds(60), 200).value_or(-1),
              23);  // f1050..f1060, their lines, one old failure
    EXPECT_EQ(
        strings(file,
                "SELECT run_id FROM flow_runs WHERE state IN ('running','paused') ORDER BY run_id"),
        (std::vector<std::string>{"held", "live"}));
    // Clearing takes the running and paused runs too, which pruning had spared.
    ASSERT_TRUE(db->clear_flow_history());
    EXPECT_EQ(number(file, "SELECT count(*) FROM flow_runs") +
                  number(file, "SELECT count(*) FROM flow_logs"),
              0);
}

TEST(AutomationDbCrash, CommittedRowsSurviveAKilledWriter) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round) {
        TempDir tmp("automation-db");
        // Creates the schema before the writer starts, so the kill interrupts the saving of rows
        // and not the first set-up.
        ASSERT_TRUE(open_db(tmp.path()));
        // The number of steps before the kill is drawn anew in each round, so the writer is
        // stopped after different amounts of work.
        const int steps = std::uniform_int_distribution<int>(1, 60)(random);
        ASSERT_TRUE(
            test_support::kill_writer_after(steps, [&](const std::function<void()>& step_done) {
                auto db = stores::AutomationDb::open(tmp.path(), {});
                // Different exit codes tell a failed open, routine save and run save apart. _exit
                // ends the process at once, without running destructors or exit handlers.
                if (!db) ::_exit(92);
                (*db)->store().set_enabled(true);
                // Has no end of its own; the writer goes on until it is killed.
                for (int i = 0;; ++i) {
                    auto t = routine("r" + std::to_string(i), "/p");
                    if (!(*db)->save_trigger(t)) ::_exit(93);
                    if (!(*db)->save_flow_run(
                            run_view("run" + std::to_string(i), "/p", kAutomationDbT0 + seconds(i)),
                            {line(1, "a"), line(2, "b")}))
                        ::_exit(94);
                    // Reported after both saves have returned, so a counted step stands for a
                    // routine and a run that were committed. Reporting earlier would make the
                    // checks below expect rows that may not exist.
                    step_done();
                }
            }));
        auto db = open_db(tmp.path());
        ASSERT_TRUE(db);
        // Checks the counted steps 0 to steps - 1. The writer may have got further before it died,
        // so surplus rows are no failure and are not looked for.
        for (int i = 0; i < steps; ++i) {
            EXPECT_TRUE(db->find_trigger("/p", "r" + std::to_string(i))) << i;
            EXPECT_EQ(db->query_flow_logs("run" + std::to_string(i), 0, 10, std::nullopt).size(),
                      2u)
                << i;
        }
        // SQLite answers with the single row "ok" when it finds no damage; problems would come
        // back as other rows.
        EXPECT_EQ(strings(tmp / "automation.sqlite", "PRAGMA integrity_check"),
                  std::vector<std::string>{"ok"});
    }
}

}  // namespace
}  // namespace brelk::host
