// The real host and real git: no removal path makes a commit unreachable unless its exact
// count was confirmed. Each row makes a commit that only one worktree holds (on its
// branch, on a detached HEAD, or after an amend of a merged commit), runs one path
// through POST /command without a confirmation, and checks that the commit is still
// held; then, where the path takes one, with the exact count, and checks that it went.
// The git nodes of a flow run by the host have no one to confirm: each that would leave a
// commit alone fails, and so does each whose count fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "git_run.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A git that exits non-zero is recorded as a failure with its stderr, but the test goes on with
// whatever was printed, so a caller may get an empty string. The trim drops the newline after an
// id, so the result can go straight into another git argument or a comparison.
std::string guard_git(const fs::path& folder, std::vector<std::string> args) {
    const auto done = testing::git_in(folder, std::move(args));
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return std::string(common::text::trim(done.out));
}

class RemovalGuardRun : public testing::VerbRun {
  protected:
    // The repository, its first commit and host_environment_ are all in place before the base
    // SetUp runs. The first commit matters to each test: without it main would be an unborn
    // branch, with nothing to branch from or to merge into.
    void SetUp() override {
        fs::create_directories(project_);
        guard_git(project_, {"init", "-q", "-b", "main"});
        test_support::write_text(project_ / "README.md", "hello\n");
        guard_git(project_, {"add", "-A"});
        guard_git(project_, {"commit", "-q", "-m", "first"});
        // The identity in git_in reaches only the git that the test starts itself. These variables
        // are for the host, whose squash merge has to write a commit of its own.
        host_environment_ = {"GIT_AUTHOR_NAME=Ada", "GIT_AUTHOR_EMAIL=ada@example.com",
                             "GIT_COMMITTER_NAME=Ada", "GIT_COMMITTER_EMAIL=ada@example.com"};
        VerbRun::SetUp();
        trust(true);
    }

    // A worktree made through the host on a new branch; its folder.
    fs::path worktree(const std::string& branch) const {
        // The id in the reply is the folder of the new worktree. A refused creation is recorded
        // with the host's error and gives an empty path.
        const auto created =
            command("git-worktree-create", {{"gitCreateWorktree", {{"branch", branch}}}});
        EXPECT_TRUE(created.id) << created.error.value_or("");
        return created.id.value_or("");
    }

    // A commit of one new file in `folder`; its id.
    std::string commit(const fs::path& folder, const std::string& name) const {
        // The file's text is its own name, so a new name means a new file and a real change. The
        // same name twice in one tree would leave nothing to commit, and git commit would then
        // exit non-zero.
        test_support::write_text(folder / name, name + "\n");
        guard_git(folder, {"add", "-A"});
        guard_git(folder, {"commit", "-q", "-m", name});
        return guard_git(folder, {"rev-parse", "HEAD"});
    }

    // Whether some branch, tag, remote ref or worktree HEAD still reaches the commit.
    bool held(const std::string& sha) const {
        // for-each-ref lists every ref whose history contains the commit, so an ancestor of a
        // branch tip counts as held. It does not look at the HEADs of worktrees, which is why a
        // detached commit needs the second look below.
        const auto refs =
            testing::git_in(project_, {"for-each-ref", "--contains", sha, "--format=%(refname)"});
        if (refs.exit_code == 0 && !common::text::is_blank(refs.out)) return true;
        const auto heads = guard_git(project_, {"worktree", "list", "--porcelain"});
        // This matches the HEAD's own id, not its ancestors. That is enough here because each sha
        // passed in is the last commit made in its worktree; a test that commits again on a
        // detached HEAD would need a walk instead.
        return heads.find("HEAD " + sha) != std::string::npos;
    }

    // The count the host's snapshot shows for the worktree's card.
    std::int32_t shown_loss(const fs::path& folder) const {
        // The two failures of the lookup have their own values: -2 when the reply holds no
        // repository, -3 when no card has this path. Both differ from -1, the host's own figure
        // for a count that failed, so a failed check tells which of the three happened.
        const auto inspected = command("git-inspect");
        if (!inspected.git_repo) return -2;
        for (const auto& view : inspected.git_repo->worktrees)
            if (view.path == folder.string()) return view.unique_commits;
        return -3;
    }

    // A commit on a new branch of the main folder, which goes back to main; its id.
    std::string branch_only(const std::string& name) const {
        // Going back to main leaves the new branch checked out nowhere. Git itself refuses to
        // delete or force a branch that some worktree has checked out, and that refusal would hide
        // whether the host's guard acted.
        guard_git(project_, {"switch", "-q", "-c", name});
        const auto sha = commit(project_, name + ".txt");
        guard_git(project_, {"switch", "-q", "main"});
        return sha;
    }

    // Runs a flow of one node of `type` with `parameters` through the host and waits for
    // its end.
    tov::FlowRunView run_node(const std::string& type,
                              const std::vector<std::pair<std::string, std::string>>& parameters) {
        // Each value is written as a JSON string, which is also a valid double-quoted YAML scalar.
        // An args value of -D, a newline and flow-d thus stays on one YAML line, with the newline
        // escaped, and is read back as two lines.
        std::string lines;
        for (const auto& [name, value] : parameters)
            lines += "      " + name + ": " + json(value).dump() + "\n";
        // The parameter lines carry six spaces so that they nest under the node's parameters key.
        // The connection takes the node's stdout to the flow's result.
        const std::string flow =
            "schemaVersion: '0.1'\nid: f\nname: Guard\nnodes:\n"
            "  - id: in\n    typeId: flow.input\n"
            "  - id: n\n    typeId: " +
            type + "\n    parameters:\n" + lines +
            "  - id: out\n    typeId: flow.result\n"
            "connections: [{id: c, fromNode: n, fromPort: stdout, toNode: "
            "out, toPort: value}]\n";
        // The flow files are no change of the repository.
        if (flows_++ == 0) {
            fs::create_directories(project_ / ".git" / "info");
            // branch_only commits in the main folder with add -A. Without this exclusion, the flow
            // files of earlier rows would go into the branch's commit and vanish from the folder
            // on the switch back to main. Appending keeps whatever the exclude file already holds.
            std::ofstream(project_ / ".git" / "info" / "exclude", std::ios::app) << "flows/\n";
        }
        // The counter was raised just above, so the first file is flows/guard-1.brelkflow and each
        // later run gets a name of its own.
        const auto path = "flows/guard-" + std::to_string(flows_) + ".brelkflow";
        fs::create_directories(project_ / "flows");
        test_support::write_text(project_ / path, flow);
        // With wait set, the reply carries the run after its end, so callers can check its state
        // at once without polling.
        const auto body = raw_command(
            "flow-run", {{"flowPath", path}, {"wait", true}, {"inputs", {{"request", "go"}}}});
        const auto reply = tov::CommandReply::deserialize(body);
        EXPECT_TRUE(reply && reply->flow_run) << body;
        // A reply without a run has already been recorded as a failure; the empty view lets the
        // caller's own checks go on without reading an absent value.
        return reply && reply->flow_run ? *reply->flow_run : tov::FlowRunView{};
    }

    // No confirmation and a confirmation of 0 are different requests: an empty optional leaves the
    // key out altogether, while 0 is sent as a stated count. Force is set in both, so it is shown
    // not to stand in for the count.
    json remove_request(const fs::path& folder, bool delete_branch,
                        std::optional<int> confirmed) const {
        json request = {
            {"worktreePath", folder.string()}, {"deleteBranch", delete_branch}, {"force", true}};
        if (confirmed) request["confirmedLostCommits"] = *confirmed;
        return {{"gitRemoveWorktree", request}};
    }

    // Googletest builds a new fixture for each test, so the numbering and the one-time exclusion
    // start afresh with each new repository.
    int flows_ = 0;
};

// One removal path as data. The rows share a repository and run in order, so each needs a branch
// name of its own; what one row leaves behind is still there for the next.
struct Row {
    const char* path;
    const char* name;  // of the worktree's branch
    // Makes the worktree and the commit only it holds; gives the worktree and the commit.
    std::function<std::pair<fs::path, std::string>(const std::string& name)> make;
    // The path, unconfirmed; gives what the host answered.
    std::function<std::string(const fs::path&)> act;
    // The path with the exact count confirmed; nothing when the path takes no confirmation.
    std::function<std::string(const fs::path&, int)> confirm;
};

// Each row reads the card's count first, then acts, then looks for the commit in git itself. The
// host's answer is only printed and shown on failure; the verdict rests on held(), so a polite
// refusal that still lost the commit would fail.
TEST_F(RemovalGuardRun, NoRemovalPathLosesACommitWithoutItsExactCountConfirmed) {
    const auto on_branch = [this] {
        return [this](const std::string& name) {
            const auto folder = worktree(name);
            return std::pair{folder, commit(folder, name + ".txt")};
        };
    };
    const auto detached = [this] {
        return [this](const std::string& name) {
            const auto folder = worktree(name);
            // HEAD is detached before the commit, so the branch stays at its starting point and
            // only HEAD moves on. Deleting the branch then leaves this worktree's HEAD as the one
            // thing that names the commit.
            guard_git(folder, {"switch", "-q", "--detach"});
            const auto sha = commit(folder, name + ".txt");
            guard_git(project_, {"branch", "-D", name});
            return std::pair{folder, sha};
        };
    };
    // Merged into main, then amended in the worktree: the amended commit is on its
    // branch only, though the branch looked merged a moment ago.
    const auto amended = [this] {
        return [this](const std::string& name) {
            const auto folder = worktree(name);
            commit(folder, name + ".txt");
            // The fast-forward puts the first version of the commit on main. The amend then writes
            // a sibling with the same parent rather than changing it, so main keeps the old one
            // and the branch alone has the new one: a loss of 1, not 0.
            guard_git(project_, {"merge", "-q", "--ff-only", name});
            test_support::write_text(folder / (name + ".txt"), "amended\n");
            guard_git(folder, {"commit", "-q", "-a", "--amend", "-m", "amended"});
            return std::pair{folder, guard_git(folder, {"rev-parse", "HEAD"})};
        };
    };
    const auto remove = [this](bool delete_branch) {
        return [this, delete_branch](const fs::path& folder) {
            // The empty last argument means no confirmed count. The text handed back is the
            // action's error if it has one, else its output, else the error of the whole command.
            const auto reply =
                command("git-worktree-remove", remove_request(folder, delete_branch, {}));
            return reply.git_action_result
                       ? reply.git_action_result->error.value_or(reply.git_action_result->output)
                       : reply.error.value_or("");
        };
    };
    const auto remove_confirmed = [this](bool delete_branch) {
        return [this, delete_branch](const fs::path& folder, int count) {
            const auto reply =
                command("git-worktree-remove", remove_request(folder, delete_branch, count));
            return reply.git_action_result
                       ? reply.git_action_result->error.value_or(reply.git_action_result->output)
                       : reply.error.value_or("");
        };
    };
    const auto merge = [this](const fs::path& folder) {
        // A squash puts the changes on main in a new commit that does not have the branch's commit
        // as a parent. Removing the worktree and the branch afterwards would therefore still drop
        // the original commit, although its content was merged.
        const auto reply = command("git-worktree-merge", {{"gitMerge",
                                                           {{"worktreePath", folder.string()},
                                                            {"strategy", "squash"},
                                                            {"removeAfterMerge", true},
                                                            {"deleteBranchAfterMerge", true}}}});
        return reply.git_merge_result ? reply.git_merge_result->summary : reply.error.value_or("");
    };
    const auto merge_confirmed = [this](const fs::path& folder, int count) {
        const auto reply = command("git-worktree-merge", {{"gitMerge",
                                                           {{"worktreePath", folder.string()},
                                                            {"strategy", "squash"},
                                                            {"removeAfterMerge", true},
                                                            {"deleteBranchAfterMerge", true},
                                                            {"confirmedLostCommits", count}}}});
        return reply.git_merge_result ? reply.git_merge_result->summary : reply.error.value_or("");
    };
    // The folder is not used: this command takes no worktree and looks over the whole repository.
    const auto squash_then_clean = [this](const fs::path&) {
        const auto reply = command("git-worktree-clean-merged");
        return reply.git_action_result ? reply.git_action_result->output : reply.error.value_or("");
    };
    // Deleting the folder by hand leaves git's record of the worktree, with its HEAD, inside the
    // main repository. That record still holds the detached commit, and worktree list still
    // reports it, until something prunes it. The wrapped action is captured by copy because it is
    // called after this function has returned.
    const auto missing_then = [](auto then) {
        return [then](const fs::path& folder) {
            fs::remove_all(folder);
            return then(folder);
        };
    };
    // Passing the old folder's name makes the host aim at the same path, where the stale record
    // is. Clearing or replacing that record would drop the last hold on the commit.
    const auto recreate_at = [this](const fs::path& folder) {
        fs::remove_all(folder);
        const auto reply = command(
            "git-worktree-create",
            {{"gitCreateWorktree", {{"branch", "again"}, {"name", folder.filename().string()}}}});
        return reply.error.value_or(reply.id.value_or(""));
    };
    // No folder is removed here. Moving a detached HEAD elsewhere is enough to leave its commit
    // alone.
    const auto switch_away = [this](const fs::path& folder) {
        const auto reply =
            command("git-switch-branch",
                    {{"gitAction", {{"worktreePath", folder.string()}, {"branch", "main"}}}});
        return reply.git_action_result
                   ? reply.git_action_result->error.value_or(reply.git_action_result->output)
                   : reply.error.value_or("");
    };

    const std::vector<Row> rows = {
        {"delete, on a branch", "del-a", on_branch(), remove(true), remove_confirmed(true)},
        {"delete, after an amend", "del-b", amended(), remove(true), remove_confirmed(true)},
        {"delete, detached", "del-c", detached(), remove(true), remove_confirmed(true)},
        {"sleep, detached", "sleep-a", detached(), remove(false), remove_confirmed(false)},
        {"merge with removal", "merge-a", on_branch(), merge, merge_confirmed},
        {"clean merged, squash-merged", "clean-a",
         [this](const std::string& name) {
             const auto folder = worktree(name);
             const auto sha = commit(folder, name + ".txt");
             // merge --squash only stages the changes, so the commit on the next step is needed to
             // put them on main. Main then has the same file while the branch's commit is still
             // not in its history.
             guard_git(project_, {"merge", "-q", "--squash", name});
             guard_git(project_, {"commit", "-q", "-m", "squashed"});
             return std::pair{folder, sha};
         },
         squash_then_clean, nullptr},
        {"removal of a hand-deleted worktree, detached", "gone-a", detached(),
         missing_then(remove(false)), nullptr},
        {"a new worktree where a hand-deleted detached one was", "gone-b", detached(), recreate_at,
         nullptr},
        {"switch away from a detached HEAD", "switch-a", detached(), switch_away, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto [folder, sha] = row.make(row.name);
        ASSERT_FALSE(folder.empty());
        // The count is read before the action, since the card may be gone afterwards.
        const auto shown = shown_loss(folder);
        const auto answer = row.act(folder);
        EXPECT_TRUE(held(sha)) << answer;
        std::printf("%s: shown %d, answered \"%s\"\n", row.path, shown, answer.c_str());
        EXPECT_EQ(shown, 1);
        // An empty function marks a path that takes no confirmation; calling it would throw.
        if (!row.confirm) continue;
        // The same again, with the exact count the card showed: the commit goes.
        auto [again, again_sha] = row.make(row.name + std::string("-confirmed"));
        // The count comes from this second worktree's own card and is passed on unchanged, which
        // ties the figure shown to the figure the guard accepts.
        const auto count = shown_loss(again);
        EXPECT_EQ(count, 1);
        const auto confirmed = row.confirm(again, count);
        EXPECT_FALSE(held(again_sha)) << confirmed;
        EXPECT_FALSE(fs::exists(again)) << confirmed;
    }
    // The second removal of a worktree already removed says so.
    const auto once = worktree("twice");
    // The first removal keeps the branch and has no commit at stake, so it needs no count.
    ASSERT_TRUE(command("git-worktree-remove", remove_request(once, false, {}))
                    .git_action_result->succeeded);
    const auto twice = command("git-worktree-remove", remove_request(once, false, {}));
    ASSERT_TRUE(twice.git_action_result);
    EXPECT_EQ(twice.git_action_result->output,
              "This worktree was already removed; there is nothing left to remove.");
}

// A flow has no one to confirm a loss: each git node that would leave a commit alone fails
// with the count, and the commit stays held; one that leaves none runs.
TEST_F(RemovalGuardRun, NoFlowGitNodeLeavesACommitAlone) {
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    // Like the rows above, but with no confirming step. The parameters are built from the folder
    // and the name only once the row's commit exists.
    struct FlowRow {
        const char* path;
        const char* name;
        std::function<std::pair<fs::path, std::string>(const std::string& name)> make;
        const char* type;
        std::function<Parameters(const fs::path& folder, const std::string& name)> parameters;
        const char* label;
    };
    const auto detached = [this](const std::string& name) {
        const auto folder = worktree(name);
        guard_git(folder, {"switch", "-q", "--detach"});
        const auto sha = commit(folder, name + ".txt");
        guard_git(project_, {"branch", "-D", name});
        return std::pair{folder, sha};
    };
    // The empty path says that no worktree belongs to the row; the loop skips its folder check on
    // it.
    const auto on_branch_only = [this](const std::string& name) {
        return std::pair{fs::path(), branch_only(name)};
    };
    const std::string main_folder = project_.string();
    const std::vector<FlowRow> rows = {
        {"worktree-remove, detached", "flow-a", detached, "git.remote",
         [&](const fs::path& folder, const std::string&) {
             return Parameters{{"operation", "worktree-remove"},
                               {"repository", main_folder},
                               {"worktreePath", folder.string()}};
         },
         "git.remote worktree-remove"},
        {"checkout away from a detached HEAD", "flow-b", detached, "git.remote",
         [](const fs::path& folder, const std::string&) {
             // Main is checked out in the main folder, and git refuses to check out one branch in
             // two worktrees. Going to main's commit with --detach avoids that refusal, so only
             // the loss can stop the node.
             return Parameters{{"operation", "checkout"},
                               {"repository", folder.string()},
                               {"args", "--detach"},
                               {"ref", "main"}};
         },
         "git.remote checkout"},
        {"branch -D, on a branch", "flow-d", on_branch_only, "git.op",
         [&](const fs::path&, const std::string& name) {
             return Parameters{
                 {"operation", "branch"}, {"repository", main_folder}, {"args", "-D\n" + name}};
         },
         "git.op branch"},
        {"branch -f, on a branch", "flow-e", on_branch_only, "git.op",
         [&](const fs::path&, const std::string& name) {
             // Forcing the branch to main deletes no ref, yet it takes the old tip off the only
             // branch that had it.
             return Parameters{{"operation", "branch"},
                               {"repository", main_folder},
                               {"args", "-f\n" + name + "\nmain"}};
         },
         "git.op branch"},
        {"checkout -B, on a branch", "flow-f", on_branch_only, "git.remote",
         [&](const fs::path&, const std::string& name) {
             // On a branch that exists, -B resets it to the given ref before checking it out, so
             // it loses the old tip just as branch -f does.
             return Parameters{{"operation", "checkout"},
                               {"repository", main_folder},
                               {"args", "-B\n" + name},
                               {"ref", "main"}};
         },
         "git.remote checkout"},
        {"worktree-add -B, on a branch", "flow-g", on_branch_only, "git.remote",
         [&](const fs::path&, const std::string& name) {
             // The new worktree's folder is one that does not exist yet, so the path itself gives
             // git no reason to refuse; the reset of the branch by -B is what is at stake.
             return Parameters{{"operation", "worktree-add"},
                               {"repository", main_folder},
                               {"worktreePath", main_folder + "/.worktrees/reset-" + name},
                               {"args", "-B\n" + name},
                               {"ref", "main"}};
         },
         "git.remote worktree-add"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto [folder, sha] = row.make(row.name);
        const auto run = run_node(row.type, row.parameters(folder, row.name));
        EXPECT_EQ(run.state, "failed");
        // The message must open with the node's type and operation and give the exact count, here
        // the singular 1 commit. A failure for some other reason would not match.
        EXPECT_NE(run.error.value_or("").find(std::string(row.label) +
                                              ": blocked \u2014 it would leave 1 commit that no "
                                              "branch, tag or remote has"),
                  std::string::npos)
            << run.error.value_or("");
        EXPECT_TRUE(held(sha));
        if (!folder.empty()) {
            EXPECT_TRUE(fs::exists(folder));
        }
        // A checkout that went through would have moved the main folder's HEAD. The next row also
        // relies on this, because branch_only starts its branch from wherever HEAD is.
        EXPECT_EQ(guard_git(project_, {"symbolic-ref", "--short", "HEAD"}), "main");
    }

    // What loses nothing runs: a worktree whose branch stays, a branch merged into main.
    const auto kept = worktree("flow-kept");
    // This commit is made on the branch, not on a detached HEAD, so removing the worktree drops
    // one of its two holders and leaves flow-kept.
    const auto kept_sha = commit(kept, "kept.txt");
    const auto removed = run_node("git.remote", {{"operation", "worktree-remove"},
                                                 {"repository", main_folder},
                                                 {"worktreePath", kept.string()}});
    EXPECT_EQ(removed.state, "succeeded") << removed.error.value_or("");
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(held(kept_sha));
    branch_only("flow-merged");
    // The fast-forward moves main to the branch's tip, so deleting the branch afterwards leaves 0
    // commits alone.
    guard_git(project_, {"merge", "-q", "--ff-only", "flow-merged"});
    const auto deleted = run_node(
        "git.op",
        {{"operation", "branch"}, {"repository", main_folder}, {"args", "-D\nflow-merged"}});
    EXPECT_EQ(deleted.state, "succeeded") << deleted.error.value_or("");
    // git_in is called directly because a non-zero exit is the wanted result here, which guard_git
    // would record as a failure.
    EXPECT_NE(testing::git_in(project_, {"rev-parse", "--verify", "-q", "refs/heads/flow-merged"})
                  .exit_code,
              0);
}

// A count git cannot make (a remote-tracking ref naming a missing object) is never taken
// for "nothing to lose": the branch and the detached worktree are kept, and the card
// shows the count as unknown.
TEST_F(RemovalGuardRun, ACountThatFailsKeepsTheBranchAndTheDetachedWorktree) {
    const auto branch_folder = worktree("kept-branch");
    const auto on_branch = commit(branch_folder, "b.txt");
    const auto detached_folder = worktree("kept-head");
    guard_git(detached_folder, {"switch", "-q", "--detach"});
    const auto on_head = commit(detached_folder, "h.txt");
    fs::create_directories(project_ / ".git" / "refs" / "remotes" / "origin");
    // Forty hex digits make a well-formed id, so git accepts the ref file but finds no such object
    // when it walks the remotes. It is written after both commits, so the setup is done before any
    // count can fail.
    test_support::write_text(project_ / ".git" / "refs" / "remotes" / "origin" / "broken",
                             std::string(40, '1') + "\n");

    EXPECT_EQ(shown_loss(branch_folder), -1);
    // The confirmed count is 0 on purpose: if a failed count were read as zero, it would match
    // this confirmation and the branch would be deleted.
    const auto deleted = command("git-worktree-remove", remove_request(branch_folder, true, 0));
    ASSERT_TRUE(deleted.git_action_result);
    // The folder may go, because the branch still holds its commit; only the deletion of the
    // branch is held back.
    EXPECT_TRUE(deleted.git_action_result->output.starts_with(
        "Worktree removed, but branch 'kept-branch' was kept: its commits could not be counted"))
        << deleted.git_action_result->output;
    // The full ref name is resolved directly, without a walk over the other refs, so the broken
    // one does not disturb this check.
    EXPECT_EQ(guard_git(project_, {"rev-parse", "refs/heads/kept-branch"}), on_branch);

    // Here the commit was made after detaching, so the branch kept-head does not have it and the
    // worktree's HEAD is its only holder. Unlike the case above, there is no safe half to carry
    // out, so the whole removal fails.
    const auto slept = command("git-worktree-remove", remove_request(detached_folder, false, 0));
    ASSERT_TRUE(slept.git_action_result);
    EXPECT_FALSE(slept.git_action_result->succeeded);
    EXPECT_TRUE(slept.git_action_result->error.value_or("").starts_with(
        "Nothing was removed: the commits only this worktree holds could not be counted"))
        << slept.git_action_result->error.value_or("");
    EXPECT_TRUE(fs::exists(detached_folder));
    EXPECT_EQ(guard_git(detached_folder, {"rev-parse", "HEAD"}), on_head);

    // A flow's git node whose count fails fails, and changes nothing.
    const auto flow_removal = run_node("git.remote", {{"operation", "worktree-remove"},
                                                      {"repository", project_.string()},
                                                      {"worktreePath", detached_folder.string()}});
    EXPECT_EQ(flow_removal.state, "failed");
    // The check stops at the opening bracket, since what follows is the reason for the failed
    // count and its wording is not fixed here.
    EXPECT_NE(flow_removal.error.value_or("").find(
                  "git.remote worktree-remove: blocked \u2014 the commits it would leave behind "
                  "could not be counted ("),
              std::string::npos)
        << flow_removal.error.value_or("");
    EXPECT_TRUE(fs::exists(detached_folder));
    EXPECT_EQ(guard_git(detached_folder, {"rev-parse", "HEAD"}), on_head);
    // The worktree of kept-branch was removed earlier in this test, so git has no checked-out
    // branch to protect and the refusal must come from the failed count.
    const auto flow_delete = run_node(
        "git.op",
        {{"operation", "branch"}, {"repository", project_.string()}, {"args", "-D\nkept-branch"}});
    EXPECT_EQ(flow_delete.state, "failed");
    EXPECT_NE(flow_delete.error.value_or("").find(
                  "git.op branch: blocked \u2014 the commits it would leave behind could not be "
                  "counted ("),
              std::string::npos)
        << flow_delete.error.value_or("");
    EXPECT_EQ(guard_git(project_, {"rev-parse", "refs/heads/kept-branch"}), on_branch);
}

}  // namespace
}  // namespace brelk::host
