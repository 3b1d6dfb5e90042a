"""The Git tab never lets a commit go without its exact count, against the real host and real
git: deleting a squash-merged worktree asks with its commits' count though their changes are in
main; a detached worktree whose HEAD holds a commit on no branch asks before Sleep as before
Delete, and without the answer keeps the worktree; a confirmation belongs to the worktree it
was opened for and is gone once another one is selected, and the main worktree offers no
removal; a dirty worktree that is ahead is not called a clean merge, and Sleep on it says in
the program's words why it stayed. Screenshots of each question and text."""

import os

import harness


def make_repository(root):
    project = os.path.join(root, "repo")
    os.makedirs(project)
    harness.write_file(project, "README.md", "# repo\n")
    harness.git(project, "init", "-q", "-b", "main")
    harness.git(project, "add", ".")
    harness.git(project, "commit", "-q", "-m", "first")
    harness.write_file(project, ".git/info/exclude", ".worktrees/\n")
    folders = {}
    for branch in ("squashed", "dirty-ahead", "loose"):
        folder = os.path.join(project, ".worktrees", branch)
        harness.git(project, "worktree", "add", "-q", "-b", branch, folder)
        harness.write_file(folder, branch + ".txt", branch + "\n")
        harness.git(folder, "add", "-A")
        harness.git(folder, "commit", "-q", "-m", "work on " + branch)
        folders[branch] = folder
    harness.git(project, "merge", "-q", "--squash", "squashed")
    harness.git(project, "commit", "-q", "-m", "squash squashed")
    harness.write_file(folders["dirty-ahead"], "dirty-ahead.txt", "edited, not committed\n")
    # The loose worktree's commit is on no branch at all: only its detached HEAD holds it.
    harness.git(folders["loose"], "switch", "-q", "--detach")
    harness.git(project, "branch", "-D", "loose")
    loose_head = harness.git(folders["loose"], "rev-parse", "HEAD").strip()
    return project, folders, loose_head


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def select(window, name):
    press(window, name, secs=60)
    harness.wait_named(window, name, 30, "heading")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, folders, loose_head = make_repository(bundle.root)
        loose = loose_head[:7]
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=harness.GIT_IDENTITY)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")
        press(window, "Git")

        # Squash-merged: its changes are in main, its own commit is not; Delete asks with it.
        select(window, "squashed")
        press(window, "More actions")
        press(window, "Delete", "menu item")
        harness.wait_named(window, "Delete and lose 1 commit", 30, "push button")
        harness.wait_named(window, "Delete this worktree and branch \u201csquashed\u201d?"
                           + " 1 commit is on no other branch, tag or remote and will be lost"
                           " (their changes are already in \u201cmain\u201d).", 30)
        print("squash delete:", harness.screenshot(args.shots, "git-guard-squash-delete-confirmation"))

        # Another worktree selected: the question stays with the one it was asked for.
        select(window, "main")
        assert harness.named(window, "Delete and lose 1 commit", "push button") is None, "the question followed"
        assert harness.named_prefix(window, "Delete this worktree and branch") is None, "a question on main"
        assert harness.named(window, "More actions", "push button") is None, "main offers removal"
        print("main after the question:", harness.screenshot(args.shots, "git-guard-main-after-selection"))
        assert os.path.isdir(folders["squashed"])

        # The detached worktree: Sleep asks too, and until answered the worktree stays.
        select(window, loose)
        press(window, "More actions")
        press(window, "Sleep", "menu item")
        harness.wait_named(window, "Sleep and lose 1 commit", 30, "push button")
        harness.wait_named(window, "Put this worktree to sleep? Its detached HEAD holds 1 commit that no "
                           "branch, tag or remote has; they will be lost. Create a branch at \u201c"
                           + loose + "\u201d first to keep them.", 30)
        assert os.path.isdir(folders["loose"]), "slept without asking"
        print("detached sleep:", harness.screenshot(args.shots, "git-guard-detached-sleep-confirmation"))
        press(window, "Cancel")
        press(window, "More actions")
        press(window, "Delete", "menu item")
        harness.wait_named(window, "Delete and lose 1 commit", 30, "push button")
        harness.wait_named(window, "Delete this detached worktree at \u201c" + loose + "\u201d? 1 commit is on no "
                           "branch, tag or remote and will be lost.", 30)
        print("detached delete:", harness.screenshot(args.shots, "git-guard-detached-delete-confirmation"))
        press(window, "Cancel")
        assert harness.git(folders["loose"], "rev-parse", "HEAD").strip() == loose_head

        # Dirty and ahead: not a clean merge; Sleep keeps it and says why, in plain words.
        select(window, "dirty-ahead")
        harness.wait_named(window, "1 dirty", 30)
        harness.wait_named(window, "1 dirty \u00b7 commit to merge", 30)
        press(window, "More actions")
        press(window, "Sleep", "menu item")
        harness.wait_for(lambda: harness.named_prefix(
            window, "'dirty-ahead' has 1 uncommitted change(s), so it was kept."), 30, "the plain refusal")
        assert harness.named_prefix(window, "fatal:") is None, "git's fatal shown"
        assert os.path.isdir(folders["dirty-ahead"])
        print("dirty sleep:", harness.screenshot(args.shots, "git-guard-dirty-sleep-refused"))

        # Discard asks first, naming the file; Cancel keeps the edit, the yes restores the file.
        edited = os.path.join(folders["dirty-ahead"], "dirty-ahead.txt")
        press(window, "Local changes", None)
        # An opened diff stays open when the list is read again.
        row = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "push button"
                                                     and a.name == "dirty-ahead.txt" and harness.showing(a)),
                               30, "the file's row")
        harness.act(row, "Press")
        opened = lambda: harness.first(window, lambda a: a.getRoleName() == "panel"
                                       and a.name == "dirty-ahead.txt" and harness.showing(a))
        harness.wait_for(opened, 30, "the diff open")
        press(window, "Refresh")
        harness.wait_for(lambda: harness.named(window, "Refresh", "push button")
                         and harness.enabled(harness.named(window, "Refresh", "push button")), 30, "the refresh")
        harness.wait_for(opened, 30, "the diff still open after the refresh")
        print("diff kept open:", harness.screenshot(args.shots, "git-guard-diff-kept-open"))
        harness.act(harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "push button"
                                                           and a.name == "dirty-ahead.txt"
                                                           and harness.showing(a)), 30, "the file's row"), "Press")
        discard = harness.wait_for(lambda: harness.first(window, lambda a: a.name == "Discard"
                                                         and a.description == "dirty-ahead.txt"
                                                         and harness.showing(a)), 30, "the file's Discard")
        harness.act(discard, "Press")
        question = "Discard the changes to \u201cdirty-ahead.txt\u201d? They are not kept anywhere and cannot be restored."
        harness.wait_named(window, question, 30)
        print("discard question:", harness.screenshot(args.shots, "git-guard-discard-question"))
        press(window, "Cancel")
        harness.wait_for(lambda: harness.named(window, question) is None, 30, "the question gone")
        assert open(edited, encoding="utf-8").read() == "edited, not committed\n", "the edit was lost"
        harness.act(harness.wait_for(lambda: harness.first(window, lambda a: a.name == "Discard"
                                                           and a.description == "dirty-ahead.txt"
                                                           and harness.showing(a)), 30, "the file's Discard"), "Press")
        harness.wait_named(window, question, 30)
        press(window, "Discard changes")
        harness.wait_for(lambda: open(edited, encoding="utf-8").read() == "dirty-ahead\n", 30, "the file restored")
        harness.wait_for(lambda: harness.named(window, question) is None, 30, "the question gone after the discard")

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-guard-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
