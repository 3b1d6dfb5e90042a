/*
 * Runs file-changing commands between the begin and compare calls of a WorkspaceTracker and checks
 * what is reported for the call and for its round. A RoundChangeLog collects the commands, their
 * net effect and the pending and incomplete marks; its mutex is held where tests read those fields
 * after a call. The early tests cover the reports and their limits. The later ones run sequences
 * of rounds on one tree, count git runs and reused folder listings, and start calls from snapshots
 * taken ahead.
 */
#include "brelk/acp/round_workspace_changes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "workspace_fixture.hpp"

namespace brelk::acp {
namespace {

namespace fs = std::filesystem;
namespace rwc = round_workspace_changes;
using testing::TempDir;
using testing::write_file;

// One workspace with one tracker and one round, shared by the calls of a test. The member order
// matters: tracker's initializer reads dir.path(), so dir has to be declared first.
struct Session {
    TempDir dir;
    std::shared_ptr<WorkspaceTracker> tracker =
        WorkspaceTracker::for_workspace(dir.path(), PreviewStore::create(), nullptr);
    std::shared_ptr<RoundChangeLog> round = RoundChangeLog::create();

    // Wraps command in a foreground call. The begin step has to precede command, since it fixes
    // the state that the later comparison uses as "before". On failure the test is marked failed
    // and an empty comparison is returned, so the caller does not read a missing value.
    ToolCallComparison run(const std::string& id, const std::function<void()>& command) {
        const TrackedCall call{id, "do " + id, true};
        tracker->begin_tool_call(round, call);
        command();
        auto r = tracker->compare_tool_call(call, false);
        EXPECT_TRUE(r.has_value());
        return r ? *r : ToolCallComparison{};
    }
};

TEST(RoundChanges, CommandChangesBecomeDiffOnlyUpdatesAndTheRoundReport) {
    Session s;
    write_file(s.dir.path() / "a.txt", "one\n");
    const auto first = s.run("call1", [&] { write_file(s.dir.path() / "a.txt", "two\n"); });
    ASSERT_TRUE(first.diff_update);
    // The comparison is on the whole serialized text, with keys in alphabetical order and no
    // spaces, so an added or renamed key fails the test as well as a wrong value.
    EXPECT_EQ(first.diff_update->dump(),
              R"({"content":[{"newText":"two\n","oldText":"one\n","path":"a.txt","type":"diff"}],)"
              R"("diffsOnly":true,"sessionUpdate":"tool_call_update","toolCallId":"call1"})");
    const auto quiet = s.run("call2", [] {});
    EXPECT_FALSE(quiet.diff_update);

    {
        // The inner block releases the mutex before end_round, which these tests call without
        // holding it.
        std::lock_guard lock(s.round->mutex);
        s.round->message_id = "m1";
    }
    const auto report = rwc::end_round(*s.round);
    ASSERT_TRUE(report);
    // The quiet call2 has no entry under commands. With one changing call, net holds the same diff
    // as that call.
    EXPECT_EQ(
        report->dump(),
        R"({"commands":[{"command":"do call1","content":[{"newText":"two\n","oldText":"one\n","path":"a.txt","type":"diff"}],"toolCallId":"call1"}],)"
        R"("incomplete":false,"messageId":"m1",)"
        R"("net":[{"newText":"two\n","oldText":"one\n","path":"a.txt","type":"diff"}],)"
        R"("pending":false,"sessionUpdate":"round_file_changes"})");
}

// Both commands stay listed, but net joins them per path: nothing to "x", then "x" to nothing,
// which cancels out.
TEST(RoundChanges, AddedThenDeletedLeavesNoNetChange) {
    Session s;
    s.run("add", [&] { write_file(s.dir.path() / "tmp.txt", "x"); });
    s.run("del", [&] { fs::remove(s.dir.path() / "tmp.txt"); });
    std::lock_guard lock(s.round->mutex);
    EXPECT_EQ(s.round->commands.size(), 2u);
    // Unlike end_round, this function is called with the round's mutex held.
    const auto update = rwc::round_file_changes_update(*s.round);
    EXPECT_TRUE(update["net"].empty());
}

// The first call takes f from 1 to 2, but the second finds "outside" where 2 was left. The two
// changes no longer join into one, so the path is put in poisoned and dropped from net, and the
// round counts as incomplete.
TEST(RoundChanges, OutsideEditBetweenCommandsBreaksTheChain) {
    Session s;
    write_file(s.dir.path() / "f", "1");
    s.run("c1", [&] { write_file(s.dir.path() / "f", "2"); });
    write_file(s.dir.path() / "f", "outside");
    s.run("c2", [&] { write_file(s.dir.path() / "f", "3"); });
    std::lock_guard lock(s.round->mutex);
    EXPECT_TRUE(s.round->incomplete);
    EXPECT_TRUE(s.round->net.empty());
    EXPECT_TRUE(s.round->poisoned.contains("f"));
}

// The second call begins before the first has ended, so the new file x cannot be assigned to
// either one. Both comparisons still succeed, without a diff, and pending returns to 0.
TEST(RoundChanges, OverlappingCallsGetNoBaselineAndMarkTheRoundIncomplete) {
    Session s;
    const TrackedCall a{"a", "a", true};
    const TrackedCall b{"b", "b", true};
    s.tracker->begin_tool_call(s.round, a);
    s.tracker->begin_tool_call(s.round, b);
    write_file(s.dir.path() / "x", "x");
    const auto ra = s.tracker->compare_tool_call(a, false);
    const auto rb = s.tracker->compare_tool_call(b, false);
    ASSERT_TRUE(ra && rb);
    EXPECT_FALSE(ra->diff_update);
    EXPECT_FALSE(rb->diff_update);
    std::lock_guard lock(s.round->mutex);
    EXPECT_TRUE(s.round->incomplete);
    EXPECT_TRUE(s.round->commands.empty());
    EXPECT_EQ(s.round->pending, 0);
}

// A call lists at most 250 changes. The other 50 files are not listed, and the incomplete mark is
// how a reader of the report learns of the gap.
TEST(RoundChanges, ThreeHundredFilesListTwoHundredFiftyAndReportIncomplete) {
    Session s;
    s.run("many", [&] {
        for (int i = 0; i < 300; ++i) write_file(s.dir.path() / ("f" + std::to_string(i)), "x");
    });
    std::lock_guard lock(s.round->mutex);
    ASSERT_EQ(s.round->commands.size(), 1u);
    EXPECT_EQ(s.round->commands[0].changes.size(), 250u);
    EXPECT_LE(s.round->net.size(), 250u);
    EXPECT_TRUE(s.round->incomplete);
}

TEST(RoundChanges, BackgroundCallReportsPendingUntilItsTaskEnds) {
    Session s;
    const TrackedCall call{"bg", "sleep", true};
    s.tracker->begin_tool_call(s.round, call);
    s.tracker->mark_background("bg");
    // The foreground end of a call that went to the background compares nothing.
    auto early = s.tracker->compare_tool_call(call, false);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->diff_update);
    {
        std::lock_guard lock(s.round->mutex);
        s.round->message_id = "m";
    }
    // The task still runs when the round ends, so this first report is provisional: both pending
    // and incomplete are true.
    const auto report = rwc::end_round(*s.round);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["pending"], true);
    EXPECT_EQ((*report)["incomplete"], true);
    write_file(s.dir.path() / "out", "done");
    // The true argument marks the end of the background task, where false marked the foreground
    // end. This comparison picks up the file written after end_round and carries a fresh round
    // update, since the earlier report has already gone out.
    const auto late = s.tracker->compare_tool_call(call, true);
    ASSERT_TRUE(late);
    ASSERT_TRUE(late->round_update);
    EXPECT_EQ((*late->round_update)["pending"], false);
    EXPECT_EQ((*late->round_update)["net"].size(), 1u);
}

TEST(RoundChanges, NothingIsSentWithoutAFinalMessageOrAnyChange) {
    Session s;
    EXPECT_FALSE(rwc::end_round(*s.round));  // no final message
    auto quiet = RoundChangeLog::create();
    quiet->message_id = "m";
    EXPECT_FALSE(rwc::end_round(*quiet));  // nothing changed, nothing pending
}

// One side of a change as the tests spell it: the file's text, or "-" for no file.
std::string side_text(const std::optional<FileState>& side) {
    if (!side) return "-";
    // A file that exists but has no stored text, such as a binary one, must stay distinct from
    // "-", which means no file.
    return side->text.value_or("<no text>");
}

// One round with one call that runs `command`: the changes the call reports, each as
// "path: before -> after". The round must stay complete.
std::vector<std::string> one_call_round(WorkspaceTracker& tracker, const std::string& id,
                                        const std::string& name,
                                        const std::function<void()>& command) {
    // A new log for each call keeps changes of earlier rounds out of this one, while the tracker
    // carries its knowledge of the tree from round to round.
    auto round = RoundChangeLog::create();
    const TrackedCall call{id, name, true};
    tracker.begin_tool_call(round, call);
    command();
    EXPECT_TRUE(tracker.compare_tool_call(call, false));
    std::vector<std::string> reported;
    std::lock_guard lock(round->mutex);
    EXPECT_FALSE(round->incomplete);
    // A call without changes adds no entry, so the result is then an empty list. Entries keep the
    // order of the log, and the callers compare that order too.
    for (const auto& entry : round->commands) {
        for (const auto& c : entry.changes) {
            reported.push_back(c.path + ": " + side_text(c.before) + " -> " + side_text(c.after));
        }
    }
    return reported;
}

// Rounds one after another in a repository, each with one call: what every call
// reports, and how often git runs for it (a round whose files only changed runs none).
TEST(RoundChanges, RoundsInARepositoryReportTheirChangesAndAskGitOnlyWhenTheTreeGrows) {
    // The counting git gets a directory outside the repository, so nothing kept there can show up
    // as a workspace change.
    TempDir tools;
    TempDir dir;
    testing::git_init(dir.path());
    const fs::path root = dir.path();
    write_file(root / ".gitignore", "*.log\n");
    write_file(root / "a.txt", "one\n");
    write_file(root / "src" / "b.txt", "bee\n");
    write_file(root / "keep.log", "log 1\n");
    testing::CountingGit git(tools.path());
    ExclusionOptions options;
    // The tracker starts this script as its git, which is what lets git.runs() count the calls.
    options.git_program = git.script.string();
    auto tracker = WorkspaceTracker::for_workspace(root, PreviewStore::create(), nullptr, options);

    struct Step {
        const char* name;
        std::function<void()> command;
        std::vector<std::string> changes;  // "path: before -> after"
        int git_runs;
    };
    // The steps build on each other and cannot be reordered: "changed again" expects the "sea"
    // that "created" wrote, and a.txt goes unreported once .gitignore lists it. A new file costs
    // one git run even if it is ignored, as does an edit of .gitignore; other edits and the
    // deletion cost none.
    const std::vector<Step> steps = {
        {"first round", [] {}, {}, 1},
        {"changed", [&] { write_file(root / "a.txt", "two\n"); }, {"a.txt: one\n -> two\n"}, 0},
        {"ignored file changed", [&] { write_file(root / "keep.log", "log 2\n"); }, {}, 0},
        {"new ignored file", [&] { write_file(root / "src" / "more.log", "x"); }, {}, 1},
        {"created",
         [&] { write_file(root / "src" / "c.txt", "sea\n"); },
         {"src/c.txt: - -> sea\n"},
         1},
        {"changed again",
         [&] { write_file(root / "src" / "c.txt", "see\n"); },
         {"src/c.txt: sea\n -> see\n"},
         0},
        {"ignore rules changed",
         [&] { write_file(root / ".gitignore", "*.log\na.txt\n"); },
         {".gitignore: *.log\n -> *.log\na.txt\n"},
         1},
        {"newly ignored file changed", [&] { write_file(root / "a.txt", "three\n"); }, {}, 0},
        {"deleted", [&] { fs::remove(root / "src" / "b.txt"); }, {"src/b.txt: bee\n -> -"}, 0},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The counter runs on across steps, so the difference around one round gives that step's
        // share.
        const int runs_before = git.runs();
        EXPECT_EQ(one_call_round(*tracker, "call" + std::to_string(++n), step.name, step.command),
                  step.changes);
        EXPECT_EQ(git.runs() - runs_before, step.git_runs);
    }
    tracker->shutdown();
}

// Rounds in a plain folder whose later walks reuse the listings of unchanged folders:
// every kind of change a round can make is still reported, also after the change
// notifications were lost.
TEST(RoundChanges, RoundsThatReuseUnchangedFolderListingsSeeEveryChange) {
    TempDir dir;
    // A second directory outside the workspace, so that a rename can bring a file in or take it
    // out without a write inside the tree.
    TempDir elsewhere;
    const fs::path root = dir.path();
    write_file(root / "a.txt", "a\n");
    write_file(root / "sub" / "b.txt", "b\n");
    write_file(root / "sub" / "deep" / "c.txt", "c\n");
    write_file(elsewhere.path() / "in.txt", "in\n");
    fs::create_directories(root / "noise");
    // The test keeps its own reference to the slot it gives the tracker, to read how many folder
    // listings were reused.
    auto slot = std::make_shared<ShapeSlot>();
    auto tracker = WorkspaceTracker::for_workspace(root, PreviewStore::create(), slot);

    // More changes than the system queues: the notifications of the last ones are lost.
    auto flood = [&] {
        // If the system's limit cannot be opened for reading, the value 16384 stays in place.
        int limit = 16384;
        std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
        // inotify merges identical events that follow each other in the queue. Alternating between
        // two files keeps neighbouring writes distinct, and the flush after each byte makes it a
        // write of its own, so the loop makes one write more than the limit.
        std::ofstream one(root / "noise" / "1"), two(root / "noise" / "2");
        for (int i = 0; i <= limit && one && two; ++i) {
            (i % 2 == 0 ? one : two) << '\0' << std::flush;  // binary: reported without a text
        }
    };

    struct Step {
        const char* name;
        std::function<void()> command;
        std::vector<std::string> changes;  // "path: before -> after"
    };
    // Each step starts from the tree the previous one left. A rename is reported as deletions and
    // creations: moving sub/fresh with its two files gives four changes, two on each side.
    const std::vector<Step> steps = {
        {"first round", [] {}, {}},
        {"modified",
         [&] { write_file(root / "sub" / "deep" / "c.txt", "c2\n"); },
         {"sub/deep/c.txt: c\n -> c2\n"}},
        {"quiet", [] {}, {}},
        {"quiet again", [] {}, {}},
        {"created",
         [&] { write_file(root / "sub" / "new.txt", "new\n"); },
         {"sub/new.txt: - -> new\n"}},
        {"deleted", [&] { fs::remove(root / "sub" / "b.txt"); }, {"sub/b.txt: b\n -> -"}},
        {"renamed in",
         [&] { fs::rename(elsewhere.path() / "in.txt", root / "sub" / "deep" / "in.txt"); },
         {"sub/deep/in.txt: - -> in\n"}},
        {"renamed out",
         [&] { fs::rename(root / "sub" / "deep" / "in.txt", elsewhere.path() / "out.txt"); },
         {"sub/deep/in.txt: in\n -> -"}},
        {"new subfolder with files",
         [&] {
             // Both folders appear during the call with files already inside, so no earlier
             // listing covers them and the new tree has to be walked.
             write_file(root / "sub" / "fresh" / "x.txt", "x\n");
             write_file(root / "sub" / "fresh" / "more" / "y.txt", "y\n");
         },
         {"sub/fresh/more/y.txt: - -> y\n", "sub/fresh/x.txt: - -> x\n"}},
        {"subfolder renamed",
         [&] { fs::rename(root / "sub" / "fresh", root / "moved"); },
         {"moved/more/y.txt: - -> y\n", "moved/x.txt: - -> x\n", "sub/fresh/more/y.txt: y\n -> -",
          "sub/fresh/x.txt: x\n -> -"}},
        {"changed in the renamed subfolder",
         [&] { write_file(root / "moved" / "more" / "y.txt", "y2\n"); },
         {"moved/more/y.txt: y\n -> y2\n"}},
        {"notifications lost",
         [&] {
             // The flood comes first so that the edit of c.txt falls after the queue has been
             // filled; it must be found without its notification.
             flood();
             write_file(root / "sub" / "deep" / "c.txt", "c3\n");
         },
         {"noise/1: - -> <no text>", "noise/2: - -> <no text>", "sub/deep/c.txt: c2\n -> c3\n"}},
        {"after the loss",
         [&] { write_file(root / "moved" / "x.txt", "x2\n"); },
         {"moved/x.txt: x\n -> x2\n"}},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The counter grows over the whole test, so it is read before the round and compared
        // afterwards. The comparison is skipped for the first round, which has no earlier
        // listings, for quiet steps and for the step that loses notifications.
        const auto reused_before = slot->listings().reused();
        EXPECT_EQ(one_call_round(*tracker, "call" + std::to_string(++n), step.name, step.command),
                  step.changes);
        // After lost notifications every folder is read again.
        if (n > 1 && !step.changes.empty() && std::string_view(step.name) != "notifications lost") {
            EXPECT_GT(slot->listings().reused(), reused_before);  // unchanged folders were not read
        }
    }
    tracker->shutdown();
}

// A snapshot taken ahead (when the session opens, when a round starts) is what the call's
// own snapshot starts from: what changed after it, by anyone, is read again when the call
// begins, so every change the call makes is reported against the tree as the call found it.
TEST(RoundChanges, ASnapshotTakenAheadGivesWayToWhatChangedBeforeTheCall) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> between;  // after the snapshot ahead, before the call
        std::function<void(const fs::path&)> command;
        std::vector<std::string> changes;
    };
    // Several cases would fail if the older snapshot served as the baseline. In "same size in
    // between" the file goes from bee to BEE and back, so it ends as it was in that snapshot, and
    // both versions are 4 bytes long; the call must still report BEE to bee. In the last case the
    // edit from one to two belongs to someone else, so nothing is reported.
    const std::vector<Case> cases = {
        {"nothing in between",
         [](const fs::path&) {},
         [](const fs::path& r) { write_file(r / "a.txt", "three\n"); },
         {"a.txt: one\n -> three\n"}},
        {"edited in between",
         [](const fs::path& r) { write_file(r / "a.txt", "two\n"); },
         [](const fs::path& r) { write_file(r / "a.txt", "three\n"); },
         {"a.txt: two\n -> three\n"}},
        {"same size in between",
         [](const fs::path& r) { write_file(r / "sub/b.txt", "BEE\n"); },
         [](const fs::path& r) { write_file(r / "sub/b.txt", "bee\n"); },
         {"sub/b.txt: BEE\n -> bee\n"}},
        {"created in between, deleted by the call",
         [](const fs::path& r) { write_file(r / "c.txt", "sea\n"); },
         [](const fs::path& r) { fs::remove(r / "c.txt"); },
         {"c.txt: sea\n -> -"}},
        {"deleted in between, created again by the call",
         [](const fs::path& r) { fs::remove(r / "sub/b.txt"); },
         [](const fs::path& r) { write_file(r / "sub/b.txt", "bee\n"); },
         {"sub/b.txt: - -> bee\n"}},
        {"edited in between, the call changes nothing",
         [](const fs::path& r) { write_file(r / "a.txt", "two\n"); },
         [](const fs::path&) {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory and tracker, so unlike the steps above the cases do not
        // depend on their order.
        TempDir dir;
        const fs::path root = dir.path();
        write_file(root / "a.txt", "one\n");
        write_file(root / "sub" / "b.txt", "bee\n");
        // Files that last changed well before the snapshot ahead, whose reads it may hand on.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto tracker = WorkspaceTracker::for_workspace(root, PreviewStore::create(),
                                                       std::make_shared<ShapeSlot>());
        // The snapshot has to be taken before between runs; otherwise it would already contain the
        // edits that the call is meant to discover.
        tracker->prepare();
        c.between(root);
        EXPECT_EQ(one_call_round(*tracker, "call1", c.name, [&] { c.command(root); }), c.changes);
        tracker->shutdown();
    }
}

// One taken ahead on its own thread while the call begins: the call's snapshot waits for
// it and the call's changes come out the same.
TEST(RoundChanges, ACallBeginningWhileTheSnapshotAheadRunsWaitsForIt) {
    TempDir dir;
    const fs::path root = dir.path();
    // Spreads 300 files over ten folders by the last digit of their number, which is why f3 is
    // found in d3.
    for (int i = 0; i < 300; ++i)
        write_file(root / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)), "x\n");
    auto slot = std::make_shared<ShapeSlot>();
    auto tracker = WorkspaceTracker::for_workspace(root, PreviewStore::create(), slot);
    // Nothing waits here, so the call can begin while the snapshot is still being taken.
    tracker->prepare_ahead();
    EXPECT_EQ(
        one_call_round(*tracker, "call1", "edit", [&] { write_file(root / "d3" / "f3", "y\n"); }),
        std::vector<std::string>{"d3/f3: x\n -> y\n"});
    // The slot holds a baseline after the round, so the snapshot work was kept for later calls.
    EXPECT_TRUE(slot->baseline());
    tracker->shutdown();
}

// In a large tree the call starts from the snapshot ahead once its folders are listed: a
// file changed lately and a new one are reported with both sides; a quiet call reports
// nothing and the round stays complete.
TEST(RoundChanges, ACallBeginningBesideTheSnapshotAheadOfALargeTreeSeesItsChanges) {
    TempDir dir;
    const fs::path root = dir.path();
    // Puts 100 files in each of eleven folders, so d3, where the call later adds a file, already
    // exists when the snapshot starts.
    for (int i = 0; i < 1100; ++i) {
        write_file(root / ("d" + std::to_string(i % 11)) / ("f" + std::to_string(i)), "x\n");
    }
    // The pause separates the ages: the 1100 files are at least 150 ms old when the snapshot
    // starts, while recent.txt is written just before it and counts as changed lately.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    write_file(root / "recent.txt", "r\n");
    auto slot = std::make_shared<ShapeSlot>();
    auto tracker = WorkspaceTracker::for_workspace(root, PreviewStore::create(), slot);
    tracker->prepare_ahead();
    // The old text "r" has to appear although recent.txt was fresh when the snapshot began, and
    // the new file must show no earlier side.
    EXPECT_EQ(one_call_round(*tracker, "call1", "edit",
                             [&] {
                                 write_file(root / "recent.txt", "s\n");
                                 write_file(root / "d3" / "new", "n\n");
                             }),
              (std::vector<std::string>{"d3/new: - -> n\n", "recent.txt: r\n -> s\n"}));
    // A second snapshot ahead now runs beside a call that does nothing, so the edits of call1 must
    // not be reported again.
    tracker->prepare_ahead();
    EXPECT_EQ(one_call_round(*tracker, "call2", "quiet", [] {}), std::vector<std::string>{});
    // This call has no snapshot ahead of its own. Its "before" text is the "s" that call1 wrote,
    // so the tracker's state has followed the tree through the quiet round.
    EXPECT_EQ(one_call_round(*tracker, "call3", "edit again",
                             [&] { write_file(root / "recent.txt", "t\n"); }),
              std::vector<std::string>{"recent.txt: s\n -> t\n"});
    EXPECT_TRUE(slot->baseline());
    tracker->shutdown();
}

}  // namespace
}  // namespace brelk::acp
