// The git- verbs through the session hub and through the host binary, on real
// repositories.
#include "verbs/git_verbs.hpp"

#include <gtest/gtest.h>

#include "brelk/common/blocking.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "git_run.hpp"
#include "hub_fakes.hpp"
#include "verb_run_fixture.hpp"
#include "verbs/command_dispatch.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::run_coroutine;

// Runs git in the folder and hands back its output, trailing newline included. A nonzero exit is
// reported with EXPECT, so the test goes on and the caller still gets whatever was printed. It
// therefore suits only commands that must succeed.
std::string git(const fs::path& folder, std::vector<std::string> args) {
    const auto done = testing::git_in(folder, std::move(args));
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return done.out;
}

// Leaves a repository with one commit on a branch named main. The name is fixed here because the
// tests expect "main" as the default base and merge it by name, and a new worktree needs a commit
// to start from.
fs::path make_repo(const fs::path& folder) {
    fs::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    test_support::write_text(folder / "README.md", "hello\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "first"});
    return folder;
}

TEST(GitVerbs, CommitThroughTheHubDropsTheDraftAndPublishes) {
    test_support::TempDir tmp("brelk-hub-git");
    const auto repo = make_repo(tmp / "repo");
    // Declared ahead of the services and the hub, which get a plain pointer to it, so it is
    // destroyed after them.
    common::BlockingPool blocking(2);
    auto service = verbs::git_verbs::start_service(tmp.path(), tmp / "agents", {});
    const testing::FakeServices fakes;
    auto services = fakes.services();
    services.blocking = &blocking;
    // The link and the verb handler below are built from the same service, so a commit made
    // through the hub and a query through the link work on one object.
    services.git = verbs::git_verbs::make_link(service);
    links::VerbTable verbs;
    verbs.git = verbs::git_verbs::handler(service);
    auto hub = sessions::start(services, verbs);
    ASSERT_TRUE(hub->install_runtime_factory(std::make_shared<testing::FakeFactory>()));
    int changes = 0;
    // Needs the running hub, hence its place after start. The callback answers true for whatever
    // folder it is asked about and counts its calls.
    verbs::git_verbs::install_callbacks(*service, hub, [&](const std::string&) {
        ++changes;
        return true;
    });
    EXPECT_TRUE(fs::exists(tmp / "git-attribution.sqlite"));

    // Filed under the repository that is committed below, so the commit has a draft to drop.
    hub->commit_drafts().set(repo.string(), repo.string(), "Title", "Body");
    test_support::write_text(repo / "a.txt", "a\n");
    auto command = tov::TovCommand::empty();
    command.project = repo.string();
    command.action = "git-commit";
    command.git_action = tov::GitActionRequest{};
    command.git_action->message = "Add a";
    command.git_action->stage_all = true;
    // Read after the draft is set, so the difference measures the commit alone: if it is 5 here,
    // it must be at least 7 afterwards.
    const auto before = hub->revision();
    const auto outcome = run_coroutine(verbs::dispatch_command(*hub, command));
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_TRUE(outcome->git_action_result);
    EXPECT_TRUE(outcome->git_action_result->succeeded)
        << outcome->git_action_result->error.value_or("");
    EXPECT_TRUE(hub->commit_drafts().project_drafts(repo.string()).empty());
    EXPECT_GE(hub->revision(), before + 2);  // the draft, then the Git revision
    EXPECT_GT(changes, 0);                   // the trust check was asked

    // The link gives the bare hash while git prints it with a newline, so the printed one is
    // trimmed before the two are compared.
    EXPECT_EQ(services.git->rev_parse_head(repo.string()),
              std::string(common::text::trim(git(repo, {"rev-parse", "HEAD"}))));
}

// Turns the fixture's project folder into a real repository. The tests change it both with git
// directly and through the host's commands, then compare what the host reports with what is on
// disk.
class GitThroughHost : public testing::VerbRun {
  protected:
    // The repository and the environment are prepared before the base SetUp runs. The four
    // variables give git an author and a committer, so commits need no configured identity.
    void SetUp() override {
        make_repo(project_);
        host_environment_ = {"GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.com",
                             "GIT_COMMITTER_NAME=Ada", "GIT_COMMITTER_EMAIL=ada@example.com"};
        VerbRun::SetUp();
    }

    // A worktree of the project made through the host; its folder.
    std::string host_worktree(const std::string& branch) const {
        // The reply's id carries the new worktree's folder. A refusal fails the expectation and
        // yields an empty string. Both tests that call this trust the project first.
        const auto created =
            command("git-worktree-create", {{"gitCreateWorktree", {{"branch", branch}}}});
        EXPECT_TRUE(created.id) << created.error.value_or("");
        return created.id.value_or("");
    }

    // The project's sessions as the desktop sees them (deleting a session that does not
    // exist answers the project's view and changes nothing).
    std::vector<tov::SessionView> shown_sessions() const {
        const auto focused = command("delete", {{"session", std::string(32, '0')}});
        EXPECT_TRUE(focused.view) << focused.error.value_or("");
        // A reply without a view gives an empty list, so loops over the result simply do not run.
        // The failed expectation above is what reports it.
        return focused.view ? focused.view->sessions : std::vector<tov::SessionView>{};
    }

    // The working folder of a shown session; empty when it has none.
    fs::path folder_of(const std::string& id) const {
        for (const auto& session : shown_sessions())
            if (session.id == id) return session.working_directory.value_or("");
        // An id that is not shown gives the same empty path as a session without a folder, so one
        // check for emptiness at the caller covers both.
        return {};
    }
};

TEST_F(GitThroughHost, InspectSetBaseAndUnknownVerbs) {
    const auto inspected = command("git-inspect");
    ASSERT_TRUE(inspected.git_repo);
    EXPECT_TRUE(inspected.git_repo->is_git_repo);
    EXPECT_EQ(inspected.git_repo->repo_root, project_.string());
    EXPECT_EQ(inspected.git_repo->default_base_branch, "main");
    EXPECT_FALSE(inspected.error);

    git(project_, {"branch", "develop"});
    // The blanks around the name are dropped: "  develop " is stored and reported as "develop".
    const auto set = command("git-set-base", {{"baseBranch", "  develop "}});
    ASSERT_TRUE(set.git_repo) << set.error.value_or("");
    EXPECT_EQ(set.git_repo->default_base_branch, "develop");

    // A name starting with a dash could be read by git as an option. It gets the same error as a
    // missing name, and the reply carries no repository view.
    const auto refused = command("git-set-base", {{"baseBranch", "-x"}});
    EXPECT_EQ(refused.error, "Base branch is required.");
    EXPECT_FALSE(refused.git_repo);
    EXPECT_EQ(command("git-foo").error, "Unknown git command 'git-foo'.");
}

TEST_F(GitThroughHost, RefusalsComeInTheRequestsLanguage) {
    // The refusal under test is the one for an untrusted folder, so trust is withdrawn before the
    // commit is asked for.
    trust(false);
    const nlohmann::json commit = {
        {"gitAction",
         {{"worktreePath", project_.string()}, {"message", "Add a"}, {"stageAll", true}}}};
    // The refusal arrives inside the action result with succeeded set to false, so the result must
    // be present before its error text is compared.
    const auto english = command("git-commit", commit);
    ASSERT_TRUE(english.git_action_result);
    EXPECT_FALSE(english.git_action_result->succeeded);
    EXPECT_EQ(english.git_action_result->error,
              "Trust this project folder first to enable this action.");
    // The body is the same as before and the header line is the sole difference, so the change of
    // text comes from the language. The line carries its own CRLF, as HTTP header lines do.
    const auto german = command("git-commit", commit, "Accept-Language: de\r\n");
    ASSERT_TRUE(german.git_action_result);
    EXPECT_EQ(german.git_action_result->error,
              "Vertrauen Sie diesem Projektordner zuerst, um diese Aktion zu aktivieren.");
}

// Returns a pointer into the reply, so the reply must be a named object that outlives the pointer
// and is not reassigned meanwhile. A reply without a repository and a folder that is not listed
// both give null. Paths are compared as exact text.
const tov::GitWorktreeView* view_of(const tov::CommandReply& reply, const std::string& folder) {
    if (!reply.git_repo) return nullptr;
    for (const auto& view : reply.git_repo->worktrees)
        if (view.path == folder) return &view;
    return nullptr;
}

TEST_F(GitThroughHost, AnUnfinishedMergeIsShownAndItsConflictsAreNeverCommitted) {
    trust(true);
    // Committed before the worktree is created, so "one" is the common ancestor. The branch then
    // changes that line to "two" and main changes it to "three", which git cannot merge by itself.
    test_support::write_text(project_ / "notes.txt", "one\n");
    git(project_, {"add", "-A"});
    git(project_, {"commit", "-q", "-m", "notes"});
    const fs::path worktree = host_worktree("feature-a");
    ASSERT_FALSE(worktree.empty());
    test_support::write_text(worktree / "notes.txt", "two\n");
    git(worktree, {"commit", "-q", "-am", "two"});
    test_support::write_text(project_ / "notes.txt", "three\n");
    git(project_, {"commit", "-q", "-am", "three"});
    // The merge stops on the conflict, as it does in a terminal.
    platform::SpawnOptions merge;
    // Run directly because the git helper expects exit code 0, while this merge has to fail.
    merge.program = "/usr/bin/git";
    merge.arguments = {"-c", "user.name=Ada", "-c", "user.email=ada@example.com", "merge", "main"};
    // HOME points at the worktree and the system configuration is switched off, so settings of the
    // machine's user cannot alter the merge. The identity comes from the -c arguments instead.
    merge.environment = {"PATH=/usr/bin:/bin", "HOME=" + worktree.string(),
                         "GIT_CONFIG_NOSYSTEM=1"};
    merge.working_directory = worktree.string();
    const auto stopped = platform::run_process(std::move(merge), {}, std::chrono::seconds(30));
    // Holds when the process ran and ended with an error. That the error was the conflict is
    // settled by the inspection below.
    ASSERT_TRUE(stopped && stopped->exit_code != 0);
    // Kept in git's printed form with its newline and compared with the same form later. An
    // unchanged HEAD shows that a refused commit created nothing.
    const std::string head = git(worktree, {"rev-parse", "HEAD"});

    const auto inspected = command("git-inspect");
    const auto* view = view_of(inspected, worktree.string());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->merge_in_progress);
    EXPECT_EQ(view->unmerged_files, std::vector<std::string>{"notes.txt"});
    EXPECT_NE(view->merge_status, "merged");

    // The same request is sent three times, so the differing answers come from the state of the
    // file. It asks to stage everything, and staging a conflicted file clears git's unmerged mark,
    // so the conflict has to be noticed before that.
    const nlohmann::json commit = {
        {"gitAction",
         {{"worktreePath", worktree.string()}, {"message", "Resolve"}, {"stageAll", true}}}};
    const auto refused = command("git-commit", commit);
    ASSERT_TRUE(refused.git_action_result);
    EXPECT_FALSE(refused.git_action_result->succeeded);
    EXPECT_EQ(refused.git_action_result->error,
              "Cannot commit: 1 file(s) still have merge conflicts (notes.txt). Resolve them, or "
              "abort the merge, "
              "first.");
    EXPECT_EQ(refused.git_action_result->refused_paths, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(git(worktree, {"rev-parse", "HEAD"}), head);

    // Marked as resolved while the markers are still in the file: still refused.
    git(worktree, {"add", "notes.txt"});
    const auto marked = command("git-commit", commit);
    ASSERT_TRUE(marked.git_action_result);
    EXPECT_FALSE(marked.git_action_result->succeeded);
    EXPECT_EQ(
        marked.git_action_result->error,
        "Cannot commit: 1 file(s) still hold conflict markers (notes.txt). Resolve them first.");
    EXPECT_EQ(marked.git_action_result->refused_paths, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(git(worktree, {"rev-parse", "HEAD"}), head);

    // Resolved for real, the commit concludes the merge.
    test_support::write_text(worktree / "notes.txt", "two and three\n");
    const auto done = command("git-commit", commit);
    ASSERT_TRUE(done.git_action_result);
    // The file no longer holds markers, and stageAll puts the new text into the index, so the
    // request refused twice now passes.
    EXPECT_TRUE(done.git_action_result->succeeded) << done.git_action_result->error.value_or("");
    const auto reinspected = command("git-inspect");  // the view points into this reply
    const auto after = view_of(reinspected, worktree.string());
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(after->merge_in_progress);
    EXPECT_TRUE(after->unmerged_files.empty());
}

TEST_F(GitThroughHost, NewAndDirtyWorktreesAreNeverMerged) {
    trust(true);
    // Both worktrees start from the first commit. This one gets no commit of its own, while the
    // next one does and is merged.
    const fs::path fresh = host_worktree("fresh");
    const fs::path merged = host_worktree("done");
    test_support::write_text(merged / "done.txt", "d\n");
    git(merged, {"add", "-A"});
    git(merged, {"commit", "-q", "-m", "done"});
    // With --no-ff main gets a merge commit even though it could be moved forward. Main then
    // contains the tips of both branches, yet just the one that had work to merge may be called
    // "merged".
    git(project_, {"merge", "-q", "--no-ff", "-m", "merge done", "done"});

    // Not const, as it is assigned again below. The view is looked up anew for each check instead
    // of keeping a pointer across that assignment.
    auto inspected = command("git-inspect");
    ASSERT_NE(view_of(inspected, fresh.string()), nullptr);
    EXPECT_EQ(view_of(inspected, fresh.string())->merge_status, "up-to-date");
    ASSERT_NE(view_of(inspected, merged.string()), nullptr);
    EXPECT_EQ(view_of(inspected, merged.string())->merge_status, "merged");

    // An uncommitted change to a tracked file: it raises the dirty count to 1 and leaves the merge
    // status as it was.
    test_support::write_text(fresh / "README.md", "changed\n");
    inspected = command("git-inspect");
    ASSERT_NE(view_of(inspected, fresh.string()), nullptr);
    EXPECT_EQ(view_of(inspected, fresh.string())->merge_status, "up-to-date");
    EXPECT_EQ(view_of(inspected, fresh.string())->dirty_files, 1);

    // Clean merged takes the merged worktree only.
    const auto cleaned = command("git-worktree-clean-merged");
    ASSERT_TRUE(cleaned.git_action_result);
    // Of the two worktrees one is removed. The other has a changed file that would be lost with
    // its folder.
    EXPECT_EQ(cleaned.git_action_result->removed_count, 1);
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(merged));
}

TEST_F(GitThroughHost, SessionsOfARemovedWorktreeAreNotLeftOnAMissingFolder) {
    trust(true);
    // A session in a worktree that is merged with removal goes with it.
    const auto merged =
        command("new", {{"title", "Test title"}, {"gitCreateWorktree", {{"branch", "feature-a"}}}});
    ASSERT_TRUE(merged.id) << merged.error.value_or("");
    const fs::path merged_folder = folder_of(*merged.id);
    ASSERT_FALSE(merged_folder.empty());
    test_support::write_text(merged_folder / "a.txt", "a\n");
    git(merged_folder, {"add", "-A"});
    git(merged_folder, {"commit", "-q", "-m", "a"});
    // A squash puts the changes on main as a new commit, so the branch's own commit does not
    // become part of main's history. The two flags ask for the folder and the branch to be removed
    // as well.
    const auto merge = command("git-worktree-merge", {{"gitMerge",
                                                       {{"worktreePath", merged_folder.string()},
                                                        {"strategy", "squash"},
                                                        {"removeAfterMerge", true},
                                                        {"deleteBranchAfterMerge", true}}}});
    ASSERT_TRUE(merge.git_merge_result);
    EXPECT_TRUE(merge.git_merge_result->succeeded) << merge.git_merge_result->summary;
    EXPECT_FALSE(fs::exists(merged_folder));
    // Accepts either ending for the session: no longer shown, or shown as archived. What fails is
    // an active session whose folder is gone.
    for (const auto& session : shown_sessions())
        EXPECT_TRUE(session.id != *merged.id || session.archived) << session.id;

    // A worktree removed behind the program's back: the session's messages are refused
    // with the folder's text, and nothing is queued.
    const auto stranded =
        command("new", {{"title", "Other"}, {"gitCreateWorktree", {{"branch", "feature-b"}}}});
    ASSERT_TRUE(stranded.id) << stranded.error.value_or("");
    const fs::path stranded_folder = folder_of(*stranded.id);
    ASSERT_FALSE(stranded_folder.empty());
    // Done with git itself, so the session stays on record while its folder disappears.
    git(project_, {"worktree", "remove", "--force", stranded_folder.string()});
    const auto sent =
        command("send", {{"session", *stranded.id}, {"key", "k1"}, {"text", "Hello"}});
    EXPECT_EQ(sent.error, "Project folder unavailable.");
    for (const auto& session : shown_sessions()) {
        if (session.id == *stranded.id) {
            EXPECT_TRUE(session.pending.empty());
        }
    }
}

}  // namespace
}  // namespace brelk::host
