"""The Git tab keeps its promises about lost work, against the real host and real git: deleting a
worktree whose branch holds a commit no other branch has asks first, through a button that says
how many commits go and that a screen reader can read and press; without that answer the host
keeps the branch. A worktree whose folder was deleted by hand reads "Missing" with its branch's
true count, not "Merged", and "Recreate worktree" makes it again from its branch. Screenshots of
the confirmation and of the missing worktree."""

import os
import shutil

import harness


def make_repository(root):
    project = os.path.join(root, "repo")
    os.makedirs(project)
    harness.write_file(project, "README.md", "# repo\n")
    harness.git(project, "init", "-q", "-b", "main")
    harness.git(project, "add", ".")
    harness.git(project, "commit", "-q", "-m", "first")
    worktrees = {}
    for branch in ("feature-c", "feature-k", "feature-m"):
        folder = os.path.join(project, ".worktrees", branch)
        harness.git(project, "worktree", "add", "-q", "-b", branch, folder)
        harness.write_file(folder, branch + ".txt", branch + "\n")
        harness.git(folder, "add", "-A")
        harness.git(folder, "commit", "-q", "-m", "work on " + branch)
        worktrees[branch] = folder
    return project, worktrees


def has_branch(project, branch):
    return harness.git(project, "branch", "--list", branch).strip() != ""


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, worktrees = make_repository(bundle.root)
        # Deleted by hand: git still lists it, its branch still holds the commit.
        shutil.rmtree(worktrees["feature-m"])
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=harness.GIT_IDENTITY)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")
        harness.wait_for(lambda: os.path.exists(os.path.join(bundle.data, "host.json")), 30, "host.json")
        host = harness.HostApi(bundle)

        press(window, "Git")
        # The missing worktree: named so, with its commit, and made again from its branch.
        press(window, "feature-m", secs=60)
        harness.wait_named(window, "feature-m", 30, "heading")
        harness.wait_named(window, "Missing", 30)
        harness.wait_for(lambda: harness.named_prefix(window, "This worktree\u2019s folder is missing"), 30,
                         "the missing worktree's text")
        text = harness.named_prefix(window, "This worktree\u2019s folder is missing").name
        assert "\u2191 1 ahead" in text, text
        assert harness.named(window, "Merged") is None, "the missing worktree reads Merged"
        print("missing worktree:", harness.screenshot(args.shots, "git-promises-missing-worktree"))
        press(window, "Recreate worktree")
        harness.wait_for(lambda: os.path.isfile(os.path.join(worktrees["feature-m"], "feature-m.txt")), 60,
                         "the worktree made again")
        harness.wait_for(lambda: harness.named_prefix(window, "This worktree\u2019s folder is missing") is None, 30,
                         "the missing text gone")
        print("recreated:", harness.screenshot(args.shots, "git-promises-recreated"))

        # Removing a worktree prunes git's stale entries, so the missing one is shown first.
        # The host, asked to delete a branch with an unshared commit without that count
        # confirmed, removes the worktree and keeps the branch.
        reply = host.command({"project": project, "action": "git-worktree-remove",
                              "gitRemoveWorktree": {"worktreePath": worktrees["feature-k"], "deleteBranch": True,
                                                    "force": True}})
        result = reply["gitActionResult"]
        assert result["succeeded"], result
        assert result["output"] == ("Worktree removed, but branch 'feature-k' was kept: "
                                    "it holds 1 commit that no other branch, tag or remote has."), result["output"]
        assert not os.path.exists(worktrees["feature-k"])
        assert has_branch(project, "feature-k"), "the unshared commit was deleted"

        press(window, "feature-c", secs=60)
        harness.wait_named(window, "feature-c", 30, "heading")
        # Delete from the "•••" menu: it only asks, and says what would be lost.
        press(window, "More actions")
        press(window, "Delete", "menu item")
        confirm = harness.wait_named(window, "Delete and lose 1 commit", 30, "push button")
        question = ("Delete this worktree and branch \u201cfeature-c\u201d? "
                    "1 commit is on no other branch, tag or remote and will be lost.")
        harness.wait_named(window, question, 30)
        assert has_branch(project, "feature-c") and os.path.isdir(worktrees["feature-c"]), "deleted without asking"
        print("delete confirmation:", harness.screenshot(args.shots, "git-promises-delete-confirmation"))
        # Cancel keeps everything; asked again, the answer deletes both.
        press(window, "Cancel")
        harness.wait_for(lambda: harness.named(window, "Delete and lose 1 commit", "push button") is None, 30,
                         "the confirmation closed")
        assert has_branch(project, "feature-c")
        press(window, "More actions")
        press(window, "Delete", "menu item")
        confirm = harness.wait_named(window, "Delete and lose 1 commit", 30, "push button")
        harness.act(confirm, "Press")
        harness.wait_for(lambda: not has_branch(project, "feature-c"), 60, "the branch deleted")
        assert not os.path.exists(worktrees["feature-c"])
        harness.wait_for(lambda: harness.named_prefix(window, "Worktree and branch removed."), 30, "the removal notice")

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-promises-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
