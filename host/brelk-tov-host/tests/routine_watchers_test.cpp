/*
 * Tests file routines from the bottom up: glob matching, the project walk that compares snapshots,
 * and the watcher that turns changes into debounced flow starts. Each walk is given the snapshot
 * of the one before, because a change exists only against an earlier walk. The service tests write
 * real files but move time by hand: a poll finds the change, and the flow starts only after the
 * debounce has run out as well. They call start() before poll(), so that the silent first walk is
 * already done.
 */
#include "routines/routine_watchers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "automation_test_support.hpp"
#include "routines/routine_globs.hpp"

namespace brelk::host::routines_test {
namespace {

namespace fs = std::filesystem;
using routines::compile_glob;
using routines::glob_matches;

TEST(RoutineGlobs, PatternsMatchRelativePaths) {
    struct Case {
        std::string pattern;
        std::string path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"src/*.rs", "src/a.rs", true},
        {"src/*.rs", "SRC\\A.RS", true},
        {"SRC\\*.RS", "src/a.rs", true},
        {"src/*.rs", "src/x/a.rs", false},
        {"src/*.rs", "/src/a.rs", true},
        {"*.md", "README.md", true},
        {"*.md", "docs/a.md", false},
        {"**/*.md", "README.md", true},
        {"**/*.md", "docs/deep/a.md", true},
        {"**/*.md", "docs/a.txt", false},
        {"docs/**", "docs/a.txt", true},
        {"docs/**", "docs/x/y/z", true},
        {"docs/**", "doc/a.txt", false},
        {"docs/**", "other/docs/a", false},
        {"?", "a", true},
        {"?", "/", false},
        {"a?b", "a/b", false},
        {"a?b", "aéb", true},
        {"src/**/test/*.rs", "src/test/a.rs", true},
        {"src/**/test/*.rs", "src/x/y/test/a.rs", true},
        {"src/**/test/*.rs", "src/x/test/y/a.rs", false},
        {"**", "any/thing", true},
        {"", "any/thing", true},
        {"   ", "x", true},
        {"a.txt", "a.txt", true},
        {"a.txt", "b/a.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glob_matches(compile_glob(c.pattern), c.path), c.matches)
            << c.pattern << " vs " << c.path;
    }
}

TEST(RoutineGlobs, LongPatternsMatchToo) {
    // The folder names of 200 and 199 letters differ by one, so the near miss shows that a long
    // segment is compared in full.
    const std::string deep = std::string(200, 'a') + "/*.rs";
    EXPECT_TRUE(glob_matches(compile_glob(deep), std::string(200, 'a') + "/x.rs"));
    EXPECT_FALSE(glob_matches(compile_glob(deep), std::string(199, 'a') + "/x.rs"));
}

class ProjectWalk : public ::testing::Test {
  protected:
    void write(const std::string& relative, const std::string& text) {
        const fs::path path = tmp.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    routines::WalkResult walk() {
        // The old snapshot is moved into the walk, so the member must be set again from the result
        // before the next call.
        auto result = routines::walk_project_files(tmp.path().string(), globs, std::move(snapshot));
        snapshot = result.snapshot;
        return result;
    }

    test_support::TempDir tmp{"brelk-walk"};
    std::vector<routines::CompiledGlob> globs{compile_glob("**/*.txt")};
    routines::FileSnapshot snapshot;
};

TEST_F(ProjectWalk, TheFirstWalkReportsNothingAndLaterWalksReportChanges) {
    write("a.txt", "1");
    write("sub/b.txt", "1");
    write("sub/c.md", "1");
    // Without an earlier walk there is nothing to compare with, so the files are recorded but not
    // reported. The snapshot holds two entries, since c.md does not match the glob.
    EXPECT_TRUE(walk().changed.empty());
    EXPECT_EQ(snapshot.files.size(), 2u);
    EXPECT_TRUE(walk().changed.empty());

    // The text grows from one byte to two, so the file differs in size and not just in its write
    // time.
    write("sub/b.txt", "22");
    write("new.txt", "1");
    write("sub/c.md", "22");
    auto changed = walk().changed;
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"new.txt", "sub/b.txt"}));

    // A deleted file leaves the snapshot without being reported.
    fs::remove(tmp.path() / "a.txt");
    EXPECT_TRUE(walk().changed.empty());
    EXPECT_FALSE(snapshot.files.contains("a.txt"));

    // A rename looks like a delete plus a new file, so only the new path is reported.
    fs::rename(tmp.path() / "new.txt", tmp.path() / "sub" / "moved.txt");
    EXPECT_EQ(walk().changed, (std::vector<std::string>{"sub/moved.txt"}));
}

TEST_F(ProjectWalk, SkippedFoldersAndLinksAreNeverSeen) {
    write("outside/o.txt", "1");
    EXPECT_TRUE(walk().changed.empty());
    // Bin and .IDEA are spelled in mixed case to show that case does not matter, and each folder
    // is tried both at the top and one level down.
    for (const char* folder : {".git", "node_modules", "Bin", "obj", ".vs", ".IDEA"}) {
        write(std::string(folder) + "/x.txt", "1");
        write(std::string("deep/") + folder + "/y.txt", "1");
    }
    // Both links have names the glob could reach. If links were followed, the edit to
    // outside/o.txt below would be reported under several paths instead of only its real one.
    ASSERT_EQ(::symlink((tmp.path() / "outside").c_str(), (tmp.path() / "linked").c_str()), 0);
    ASSERT_EQ(::symlink((tmp.path() / "outside/o.txt").c_str(), (tmp.path() / "link.txt").c_str()),
              0);
    EXPECT_TRUE(walk().changed.empty());
    write("outside/o.txt", "22");
    EXPECT_EQ(walk().changed, (std::vector<std::string>{"outside/o.txt"}));
    EXPECT_EQ(snapshot.files.size(), 1u);
}

TEST_F(ProjectWalk, TheEntryLimitCutsTheSameFoldersEveryWalk) {
    // "big" is taken first (the last folder put on the stack); its entries pass the limit.
    write("0/x.txt", "1");
    fs::create_directories(tmp.path() / "big");
    // The loop runs to the limit inclusive and so makes one file more than the limit. None of them
    // matches the glob; they only use up the entries before folder 0 is reached.
    for (std::size_t i = 0; i <= routines::kWalkEntryLimit; ++i) {
        std::ofstream(tmp.path() / "big" / ("f" + std::to_string(i)));
    }
    EXPECT_TRUE(walk().changed.empty());
    EXPECT_TRUE(snapshot.files.empty());
    // The edit must stay unseen too. If a later walk cut other folders, 0/x.txt would suddenly
    // appear as a new file and fire routines for no real reason.
    write("0/x.txt", "22");
    EXPECT_TRUE(walk().changed.empty());
    EXPECT_TRUE(snapshot.files.empty());
}

TEST_F(ProjectWalk, AnUnreadableProjectGivesAnEmptySnapshot) {
    auto result = routines::walk_project_files((tmp.path() / "missing").string(), globs, {});
    EXPECT_TRUE(result.snapshot.files.empty());
    // A walk over a missing folder still counts, so the walk number goes from 0 to 1.
    EXPECT_EQ(result.snapshot.walk, 1u);
}

class FileRoutines : public AutomationFixture {
  protected:
    static constexpr auto kPoll = 10ms;

    void write(const std::string& relative, const std::string& text) {
        const fs::path path = project_dir() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    tov::FlowTriggerView file_routine(std::string id, std::string pattern,
                                      std::int32_t debounce_ms = 0) {
        auto routine = flow_routine(std::move(id), "file");
        // For file routines the spec holds the glob pattern. The default debounce of 0 is raised
        // to 50 ms when it is used.
        routine.spec = std::move(pattern);
        routine.debounce_ms = debounce_ms;
        return save(routine);
    }
    // Starts the watchers and lets the first (silent) walk happen.
    void start() {
        make_service(kPoll);
        service->refresh_file_watchers();
        // The first sleep begins after the first walk, so files written from here on count as
        // changes.
        ASSERT_TRUE(clock->wait_for_sleeps(1, 10s));
        polls = 1;
    }
    // One poll; `debounces` of the walk's changes restart a debounce.
    void poll(std::size_t debounces = 0) {
        const std::size_t begun = clock->sleeps_begun();
        clock->advance(kPoll);
        // The watcher begins one sleep for its next poll, and each restarted debounce begins one
        // more: poll(1) expects two new sleeps. The check after settling catches any surplus.
        ASSERT_TRUE(clock->wait_for_sleeps(begun + 1 + debounces, 10s));
        settle();
        EXPECT_EQ(clock->sleeps_begun(), begun + 1 + debounces);
    }
    bool pending_debounce(const std::string& id) {
        return service->state().debounces.with([&](const auto& map) { return map.contains(id); });
    }
    std::vector<std::string> fired_files() {
        const std::lock_guard lock(flows->signal.mutex());
        std::vector<std::string> out;
        for (const auto& command : flows->started) out.push_back(command.inputs.value().at("file"));
        return out;
    }

    std::size_t polls = 0;
};

TEST_F(FileRoutines, ThreeSavesFireOnceWithThePath) {
    file_routine("r", "*.txt");
    write("a.txt", "");
    start();
    // Polls are 10 ms apart, less than the 50 ms debounce, so each save restarts the wait before
    // it can run out. The time then counts from the last poll: nothing at 49 ms, one start at 50
    // ms.
    for (const char* text : {"1", "12", "123"}) {
        write("a.txt", text);
        poll(1);
    }
    clock->advance(49ms);
    settle();
    EXPECT_EQ(flows->starts(), 0u);
    clock->advance(1ms);
    ASSERT_TRUE(flows->wait_for_starts(1));
    ASSERT_TRUE(service->wait_idle(10s));
    EXPECT_EQ(fired_files(), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(flows->started[0].trigger_source, "file");
    EXPECT_EQ(stored(store->find_trigger(project(), "r").value()).last_outcome, "started");
}

TEST_F(FileRoutines, TwoFilesWithinTheDebounceFireOnceWithTheLastPath) {
    // The blank pattern lets both the .txt and the .md file match. The second change arrives 10 ms
    // after the first, restarts the full 2000 ms and replaces the path to be reported.
    file_routine("r", "", 2000);
    start();
    write("one.txt", "1");
    poll(1);
    write("two.md", "1");
    poll(1);
    clock->advance(1999ms);
    settle();
    EXPECT_EQ(flows->starts(), 0u);
    clock->advance(1ms);
    ASSERT_TRUE(flows->wait_for_starts(1));
    EXPECT_EQ(fired_files(), (std::vector<std::string>{"two.md"}));
}

TEST_F(FileRoutines, DeletesSkippedFoldersAndLinksFireNothing) {
    file_routine("r", "");
    write("a.txt", "1");
    write("node_modules/m.js", "1");
    write(".git/HEAD", "1");
    test_support::TempDir outside("brelk-outside");
    std::ofstream(outside.path() / "o.txt") << "1";
    // The link leads out of the project, so the edit to o.txt must not come back through it.
    ASSERT_EQ(::symlink(outside.path().c_str(), (project_dir() / "linked").c_str()), 0);
    start();
    fs::remove(project_dir() / "a.txt");
    write("node_modules/m.js", "22");
    write(".git/HEAD", "22");
    std::ofstream(outside.path() / "o.txt") << "22";
    // Only the next poll's sleep is expected; a debounce started by any of these edits would add
    // another.
    poll(0);
    EXPECT_FALSE(pending_debounce("r"));
}

TEST_F(FileRoutines, ARenamedFileFiresUnderItsNewName) {
    file_routine("r", "**/*.txt");
    write("a.txt", "1");
    start();
    fs::create_directories(project_dir() / "sub");
    fs::rename(project_dir() / "a.txt", project_dir() / "sub" / "b.txt");
    // The old name vanishes and the new one appears, but only the new one starts a debounce.
    poll(1);
    clock->advance(50ms);
    ASSERT_TRUE(flows->wait_for_starts(1));
    EXPECT_EQ(fired_files(), (std::vector<std::string>{"sub/b.txt"}));
}

TEST_F(FileRoutines, SwitchingOffEndsTheWatcherAndCancelsThePendingFire) {
    auto routine = file_routine("r", "*.txt");
    start();
    write("a.txt", "1");
    poll(1);
    EXPECT_TRUE(pending_debounce("r"));
    routine.enabled = false;
    save(routine);
    routines::remove_watch(*service, "r");
    routines::routines_changed(*service, routine);
    // Two sleeps were open, the poll and the debounce, and both must end without the clock moving.
    // The one-second advance then goes well past the 50 ms at which the flow would have started.
    ASSERT_TRUE(eventually([this] { return clock->sleeping() == 0; }));
    clock->advance(1s);
    settle();
    EXPECT_EQ(flows->starts(), 0u);
}

TEST_F(FileRoutines, APendingFireOfAPausedProjectDoesNothing) {
    file_routine("r", "*.txt");
    start();
    write("a.txt", "1");
    poll(1);
    ASSERT_TRUE(store->set_project_paused(project(), true));
    routines::routines_changed(*service);
    // Pausing ends the poll sleep but leaves the debounce running, so the pause has to be noticed
    // when the debounce ends. Here it ends after 50 ms and nothing starts.
    ASSERT_TRUE(eventually([this] { return clock->sleeping() == 1; }));  // the debounce alone
    clock->advance(50ms);
    ASSERT_TRUE(service->wait_idle(10s));
    settle();
    EXPECT_EQ(flows->starts(), 0u);
}

TEST_F(FileRoutines, OnlyTrustedExistingProjectsAreWatched) {
    file_routine("r", "*.txt");
    untrusted.insert(project());
    make_service(kPoll);
    service->refresh_file_watchers();
    settle();
    EXPECT_EQ(clock->sleeps_begun(), 0u);
    // The slot is filled although nothing is watched, which shows that the refresh did run and
    // that the zero sleeps come from the project being untrusted.
    EXPECT_TRUE(service->state().watchers.with([](const auto& slot) { return slot.has_value(); }));
}

TEST_F(FileRoutines, TheDebounceIsAtLeastFiftyMilliseconds) {
    auto routine = flow_routine("r", "file");
    // Values below 50, including negative ones, are raised to 50 ms, and from 50 up they pass
    // unchanged: -5 gives 50 ms, 51 gives 51 ms.
    for (const auto& [debounce, delay] : std::vector<std::pair<std::int32_t, common::Duration>>{
             {0, 50ms}, {-5, 50ms}, {50, 50ms}, {51, 51ms}, {2000, 2s}}) {
        routine.debounce_ms = debounce;
        EXPECT_EQ(routines::debounce_delay(routine), delay) << debounce;
    }
}

}  // namespace
}  // namespace brelk::host::routines_test
