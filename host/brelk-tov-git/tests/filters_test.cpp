#include "brelk/tov_git/filters.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;

tov::SessionView at(std::string id, const fs::path& folder) {
    tov::SessionView view;
    view.id = std::move(id);
    view.title = "T";
    view.working_directory = folder.string();
    return view;
}

TEST(Filters, SessionsOfAWorktree) {
    test_support::TempDir tmp("brelk-filter");
    fs::create_directories(tmp / "wt");
    fs::create_directories(tmp / "other");
    fs::create_directory_symlink(tmp / "wt", tmp / "alias");
    auto idle = at("idle", tmp / "wt");
    auto busy = at("busy", tmp / "alias");
    busy.background_tasks.emplace_back();
    auto routine = at("routine", fs::path(tmp / "wt").string() + "/");
    routine.role = "routine";
    routine.state = "running";
    auto archived = at("archived", tmp / "wt");
    archived.archived = true;
    auto git_role = at("git", tmp / "wt");
    git_role.role = "git";
    auto upper = at("upper", tmp / "WT");
    const auto owners = next_worktree_session(
        {idle, at("elsewhere", tmp / "other"), busy, routine, archived, git_role, upper},
        (tmp / "wt").string());
    ASSERT_EQ(owners.size(), 3u);
    EXPECT_EQ(owners[0], (tov::GitWorktreeOwner{"session", "idle", "T", false}));
    EXPECT_EQ(owners[1], (tov::GitWorktreeOwner{"session", "busy", "T", true}));
    EXPECT_EQ(owners[2], (tov::GitWorktreeOwner{"routine", "routine", "T", true}));
}

TEST(Filters, ConflictedAndUntrackedEntries) {
    const std::vector<StatusEntry> entries{
        {"a", "U", false}, {"b", "?", false}, {"c", "M", true}, {"d", "U", false}};
    EXPECT_EQ(next_conflicted_path(entries), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(next_untracked_entry(entries), (std::vector<StatusEntry>{{"b", "?", false}}));
}

}  // namespace
}  // namespace brelk::git
