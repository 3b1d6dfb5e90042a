// The tree watch on real repositories: changes from outside are told once per burst,
// what git ignores is not, and ignored folders are not even watched.
#include "brelk/tov_git/tree_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "brelk/tov_git/process.hpp"
#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run;
using testing::write_file;

// Counts the calls of a watch's callback and lets a test wait for the next one.
class Announcements {
  public:
    TreeWatch::Changed callback() {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++count_;
            moved_.notify_all();
        };
    }
    // Waits until at least `count` calls were made; false after `limit`.
    bool reach(int count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return moved_.wait_for(lock, limit, [&] { return count_ >= count; });
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable moved_;
    int count_ = 0;
};

// Waits, re-checking every few milliseconds, until `done` holds; false after `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class TreeWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_repo(repo_);
        write_file(repo_ / ".gitignore", "build/\ndist/\n*.o\n");
        write_file(repo_ / "src" / "main.c", "int main(void) { return 0; }\n");
        testing::commit_all(repo_, "sources");
        fs::create_directories(repo_ / "build" / "deep");
        GitServiceOptions options;
        options.environment = testing::fixed_git_environment(tmp_.path().string());
        service_ = std::make_shared<GitService>(std::move(options));
    }

    std::unique_ptr<TreeWatch> start(const fs::path& folder) {
        auto watch = std::make_unique<TreeWatch>(service_, folder.string(), told_.callback());
        EXPECT_TRUE(eventually([&] { return watch->counts().ready; }));
        return watch;
    }

    // Writes one file that counts and waits until it is told as the `count`th change;
    // the changes made before it have all been read by then, and took few events.
    void expect_told_after_few_events(const TreeWatch& watch, const fs::path& file, int count) {
        const auto events = watch.counts().events;
        write_file(file, "counted\n");
        ASSERT_TRUE(told_.reach(count)) << file;
        EXPECT_LT(watch.counts().events - events, 10u) << file;
        EXPECT_EQ(told_.count(), count) << file;
    }

    test_support::TempDir tmp_;
    fs::path repo_ = tmp_.path() / "repo";
    std::shared_ptr<GitService> service_;
    Announcements told_;
};

// A file made, one edited, one deleted and one staged from outside: each burst is told
// once, the burst of many writes to one file too.
TEST_F(TreeWatchTest, OutsideChangesAreToldOncePerBurst) {
    const auto watch = start(repo_);
    ASSERT_FALSE(watch->counts().failed);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"made", [&] { write_file(repo_ / "made-outside.txt", "new\n"); }},
        {"edited", [&] { write_file(repo_ / "src" / "main.c", "int main(void) { return 1; }\n"); }},
        {"made in a new folder", [&] { write_file(repo_ / "docs" / "a" / "notes.md", "n\n"); }},
        {"made in the folder made before",
         [&] { write_file(repo_ / "docs" / "a" / "more.md", "m\n"); }},
        {"written many times",
         [&] {
             for (int i = 0; i < 50; ++i)
                 write_file(repo_ / "README.md", "line " + std::to_string(i) + "\n");
         }},
        {"staged",
         [&] {
             run(repo_, {"add", "README.md"});
         }},
        {"deleted", [&] { fs::remove(repo_ / "made-outside.txt"); }},
    };
    int expected = 0;
    for (const auto& c : cases) {
        const auto bursts = watch->counts().bursts;
        const auto began = std::chrono::steady_clock::now();
        c.change();
        ++expected;
        ASSERT_TRUE(told_.reach(expected)) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.what;
        // Every burst the change made has been looked at, and one was told.
        ASSERT_TRUE(eventually([&] { return watch->counts().bursts > bursts; })) << c.what;
        EXPECT_EQ(told_.count(), expected) << c.what;
    }
}

// Churn in an ignored build folder costs nothing: its folders are not watched, no
// change is reported, no git runs. Ignored files beside sources make a burst that is
// looked at but not told, and the next change still is.
TEST_F(TreeWatchTest, WhatGitIgnoresIsNotTold) {
    const auto watch = start(repo_);
    const auto before = watch->counts();
    for (int i = 0; i < 200; ++i) {
        write_file(repo_ / "build" / ("obj" + std::to_string(i % 20) + ".o"), std::to_string(i));
        write_file(repo_ / "build" / "deep" / "log.txt", std::to_string(i));
    }
    fs::remove_all(repo_ / "build" / "deep");
    // git's own bookkeeping in its folder is not a change either.
    write_file(repo_ / ".git" / "some-state", "x");
    expect_told_after_few_events(*watch, repo_ / "src" / "util.c", 1);
    EXPECT_EQ(watch->counts().git_runs - before.git_runs, 1u);  // util.c asked about

    const auto objects = watch->counts().bursts;
    for (int i = 0; i < 20; ++i) write_file(repo_ / "src" / "main.o", std::to_string(i));
    ASSERT_TRUE(eventually([&] { return watch->counts().bursts > objects; }));
    EXPECT_EQ(told_.count(), 1);

    // The verdict is kept: the same ignored file again needs no git run.
    const auto runs = watch->counts().git_runs;
    const auto bursts = watch->counts().bursts;
    write_file(repo_ / "src" / "main.o", "again");
    ASSERT_TRUE(eventually([&] { return watch->counts().bursts > bursts; }));
    EXPECT_EQ(watch->counts().git_runs, runs);
    EXPECT_EQ(told_.count(), 1);

    // The build folder removed and made again is no change; an ignored folder that did
    // not exist before is found ignored once and then not watched.
    fs::remove_all(repo_ / "build");
    fs::create_directories(repo_ / "build" / "out");
    const auto made = watch->counts().bursts;
    fs::create_directories(repo_ / "dist" / "out");
    ASSERT_TRUE(eventually([&] { return watch->counts().bursts > made; }));
    EXPECT_EQ(told_.count(), 1);
    for (int i = 0; i < 50; ++i) {
        write_file(repo_ / "build" / "out" / "x.bin", std::to_string(i));
        write_file(repo_ / "dist" / "out" / "x.bin", std::to_string(i));
    }
    expect_told_after_few_events(*watch, repo_ / "src" / "more.c", 2);
}

// Changing the ignore rules is a change; the new rules then hold.
TEST_F(TreeWatchTest, NewIgnoreRulesAreReadAgain) {
    const auto watch = start(repo_);
    write_file(repo_ / "cache" / "a.txt", "a");
    ASSERT_TRUE(told_.reach(1));
    write_file(repo_ / ".gitignore", "build/\ndist/\n*.o\ncache/\n");
    ASSERT_TRUE(told_.reach(2));
    for (int i = 0; i < 50; ++i) write_file(repo_ / "cache" / "a.txt", std::to_string(i));
    expect_told_after_few_events(*watch, repo_ / "src" / "main.c", 3);
}

// A file git ignores and then is made to track (added by force) counts from then on.
TEST_F(TreeWatchTest, AnIgnoredFileAddedByForceCountsAgain) {
    const auto watch = start(repo_);
    const auto bursts = watch->counts().bursts;
    write_file(repo_ / "src" / "kept.o", "1");
    ASSERT_TRUE(eventually([&] { return watch->counts().bursts > bursts; }));
    EXPECT_EQ(told_.count(), 0);
    run(repo_, {"add", "-f", "src/kept.o"});
    ASSERT_TRUE(told_.reach(1));  // the index changed
    write_file(repo_ / "src" / "kept.o", "2");
    ASSERT_TRUE(told_.reach(2));
}

// The Git service's own status of a touched file leaves the index alone: the panes'
// reads after a change are no change of their own.
TEST_F(TreeWatchTest, TheServicesOwnStatusIsNoChange) {
    const auto watch = start(repo_);
    // The same bytes with another time, older than the index's: a status that may take
    // the index lock rewrites the index to remember the new time.
    write_file(repo_ / "README.md", "hello\n");
    fs::last_write_time(repo_ / "README.md",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(told_.reach(1));
    const auto install = process::locate_git(*service_);
    ASSERT_TRUE(install);
    ASSERT_TRUE(eventually([&] { return watch->counts().bursts >= 1; }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(process::run_git(
                        *service_, process::GitCommand::make(repo_.string(), {"status"}), *install)
                        .ok());
    }
    // An ignored file after them: once its burst is settled, what the statuses did is too.
    const auto bursts = watch->counts().bursts;
    write_file(repo_ / "src" / "marker.o", "m");
    ASSERT_TRUE(eventually([&] { return watch->counts().bursts > bursts; }));
    EXPECT_EQ(told_.count(), 1);
}

// A folder outside any repository is watched without ignore rules.
TEST_F(TreeWatchTest, AFolderOutsideARepositoryIsWatchedToo) {
    const fs::path plain = tmp_.path() / "plain";
    fs::create_directories(plain / "sub");
    const auto watch = start(plain);
    write_file(plain / "sub" / "new.txt", "n");
    ASSERT_TRUE(told_.reach(1));
}

// The watch ends promptly with its owner, in the middle of a burst too.
TEST_F(TreeWatchTest, DestroyingTheWatchStopsIt) {
    auto watch = start(repo_);
    write_file(repo_ / "pending.txt", "p");
    const auto began = std::chrono::steady_clock::now();
    watch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace brelk::git
