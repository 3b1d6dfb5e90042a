// The pane's reads never take the index lock: refreshing (the snapshot, the worktree
// detail with its diff) leaves the index file untouched even when every file's stat
// data is stale, and the person's own commits beside a refresh loop never find
// ".git/index.lock" taken.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "command_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using testing::GitCommands;

struct IndexStamp {
    ino_t inode = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const IndexStamp&, const IndexStamp&) = default;
};

// The person's own git in the repository: its standard error, empty when it succeeded.
std::string users_git(const fs::path& folder, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = "/usr/bin/git";
    options.arguments = std::move(args);
    options.environment = testing::fixed_git_environment(folder.string());
    options.working_directory = folder.string();
    auto done = platform::run_process(std::move(options), {}, std::chrono::seconds(30));
    if (!done) return "git did not start";
    return done->exit_code == 0 ? std::string() : done->err + done->out;
}

IndexStamp stamp(const fs::path& index) {
    struct stat st {};
    if (::stat(index.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

class IndexLock : public GitCommands {
  protected:
    void SetUp() override {
        GitCommands::SetUp();
        for (int i = 0; i < 60; ++i)
            testing::write_file(repo_ / "src" / ("f" + std::to_string(i) + ".txt"), "v0\n");
        testing::commit_all(repo_, "files");
    }

    // One refresh of the pane: the snapshot and the detail of the main worktree.
    void refresh() {
        (void)reply(verb("git-inspect"));
        auto detail = verb("git-detail");
        detail.working_directory = repo_.string();
        (void)reply(detail);
    }
};

TEST_F(IndexLock, ARefreshNeverRewritesTheIndex) {
    // Same content, newer stat data: a porcelain diff would refresh and rewrite the index.
    const auto later = fs::last_write_time(repo_ / "src" / "f0.txt") + std::chrono::seconds(5);
    for (int i = 0; i < 60; ++i)
        fs::last_write_time(repo_ / "src" / ("f" + std::to_string(i) + ".txt"), later);
    testing::write_file(repo_ / "src" / "f1.txt", "v1\n");
    const auto before = stamp(repo_ / ".git" / "index");
    refresh();
    EXPECT_EQ(stamp(repo_ / ".git" / "index"), before);

    // The detail still shows the one real change, and no file whose stat data alone moved.
    auto detail = verb("git-detail");
    detail.working_directory = repo_.string();
    const auto shown = reply(detail);
    ASSERT_TRUE(shown.git_detail);
    ASSERT_EQ(shown.git_detail->dirty_diff.size(), 1u);
    EXPECT_EQ(shown.git_detail->dirty_diff[0].path, "src/f1.txt");
}

TEST_F(IndexLock, TheUsersCommitsBesideARefreshLoopNeverFindTheIndexLocked) {
    std::atomic<bool> stop{false};
    std::atomic<int> refreshes{0};
    std::thread pane([&] {
        while (!stop) {
            refresh();
            ++refreshes;
        }
    });
    int failures = 0;
    std::string failed;
    constexpr int commits = 40;
    for (int i = 0; i < commits; ++i) {
        testing::write_file(repo_ / "src" / ("f" + std::to_string(i % 60) + ".txt"),
                            "v" + std::to_string(i + 1) + "\n");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"add", "-A"},
              std::vector<std::string>{"commit", "-q", "-m", "user " + std::to_string(i)}}) {
            const auto said = users_git(repo_, args);
            if (!said.empty()) {
                ++failures;
                failed = said;
            }
        }
    }
    stop = true;
    pane.join();
    EXPECT_EQ(failures, 0) << failed;
    EXPECT_GT(refreshes.load(), 0);
    EXPECT_EQ(testing::run(repo_, {"rev-list", "--count", "HEAD"}).substr(0, 2),
              std::to_string(commits + 2));
}

}  // namespace
}  // namespace brelk::git
