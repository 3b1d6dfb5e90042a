"""The Git tab against the real host and a real repository with three worktrees: the header
shows the selected worktree's branch; "Local changes" commits a typed title (git's log has it
and the notice shows); the "•••" menu lists the worktree's other actions; "Merge into main" opens
the merge form, which stays open, and "Merge now" brings the worktree's commit into main;
a worktree stopped in a merge with ten conflicting files shows "Conflicts: 10" and "View files",
whose drawer lists them by folder; the disk view and the agent pane beside and below the
workspace. Screenshots of each state."""

import os
import subprocess

import harness
import pyatspi



CONFLICTS = [f"src/core/f{i}.txt" for i in range(6)] + [f"docs/d{i}.md" for i in range(3)] + ["top.txt"]


def make_repository(root):
    project = os.path.join(root, "repo")
    os.makedirs(project)
    harness.write_file(project, "README.md", "# repo\n")
    for path in CONFLICTS:
        harness.write_file(project, path, "base\n")
    harness.git(project, "init", "-q", "-b", "main")
    harness.git(project, "add", ".")
    harness.git(project, "commit", "-q", "-m", "first")
    # A worktree with local changes to commit and then merge.
    feature = os.path.join(root, "repo-feature-one")
    harness.git(project, "worktree", "add", "-q", "-b", "feature-one", feature)
    harness.write_file(feature, "notes.txt", "notes\n")
    # A worktree whose merge of main stops on ten conflicting files.
    stuck = os.path.join(root, "repo-stuck")
    harness.git(project, "worktree", "add", "-q", "-b", "stuck", stuck)
    for path in CONFLICTS:
        harness.write_file(stuck, path, "stuck\n")
    harness.git(stuck, "commit", "-q", "-am", "stuck side")
    for path in CONFLICTS:
        harness.write_file(project, path, "main\n")
    harness.git(project, "commit", "-q", "-am", "main side")
    harness.git(stuck, "merge", "main", check=False)
    assert len(harness.git(stuck, "diff", "--name-only", "--diff-filter=U").split()) == 10
    return project, feature, stuck


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, feature, stuck = make_repository(bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        # Git writes need a trusted folder.
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")

        # The rail's Git pane; its worktree card opens the Git tab on that worktree.
        press(window, "Git")
        press(window, "feature-one")
        harness.wait_named(window, "feature-one", 30, "heading")
        press(window, "Local changes", None)
        harness.wait_named(window, "notes.txt", 30)
        print("local changes:", harness.screenshot(args.shots, "git-panel-local-changes"))

        harness.type_into(harness.wait_named(window, "Commit title", 30, "text"), "Add notes")
        press(window, "Commit")
        harness.wait_for(lambda: "Add notes" in harness.git(feature, "log", "--format=%s"), 60, "the commit in git's log")
        harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "alert" and harness.showing(a)),
                         30, "the notice")
        harness.wait_named(window, "Working tree is clean.", 30)
        print("clean worktree:", harness.screenshot(args.shots, "git-panel-committed"))

        # The Commits tab lists the commit with its date and time in the culture's forms.
        press(window, "Commits", None)
        harness.wait_named(window, "Add notes", 30, "label")
        print("commits:", harness.screenshot(args.shots, "git-panel-commits"))
        press(window, "Local changes", None)
        harness.wait_named(window, "Working tree is clean.", 30)

        # The "•••" menu holds the worktree's other actions; Escape closes it.
        press(window, "More actions")
        for item in ("New session", "Sleep", "Clean build cache", "Delete"):
            harness.wait_named(window, item, 10, "menu item")
        print("more actions:", harness.screenshot(args.shots, "git-panel-more-actions"))
        pyatspi.Registry.generateKeyboardEvent(0xff1b, None, pyatspi.KEY_SYM)
        harness.wait_for(lambda: harness.named(window, "Sleep", "menu item") is None, 10, "the menu closed")

        # The merge form, opened once, stays open over the repository reads that follow the commit.
        press(window, "Merge into main", secs=60)
        harness.wait_named(window, "Merge now", 30, "push button")
        # Keep the worktree, to see it as merged.
        keep = harness.wait_named(window, "Remove worktree and branch after merge", 30, "check box")
        if keep.getState().contains(pyatspi.STATE_CHECKED):
            harness.act(keep, "Toggle")
            harness.wait_for(lambda: not keep.getState().contains(pyatspi.STATE_CHECKED), 10, "the box cleared")
        print("merge form:", harness.screenshot(args.shots, "git-panel-merge-form"))
        press(window, "Merge now")
        harness.wait_for(lambda: harness.git(project, "show", "main:notes.txt", check=False) == "notes\n", 60,
                         "the worktree's commit on main")
        harness.wait_for(lambda: harness.named(window, "Merge now") is None, 30, "the merge form closed")
        harness.wait_named(window, "feature-one", 30, "heading")
        print("merged:", harness.screenshot(args.shots, "git-panel-merged"))

        press(window, "stuck")
        harness.wait_named(window, "stuck", 30, "heading")
        harness.wait_named(window, "Conflicts: 10", 30)
        print("conflict:", harness.screenshot(args.shots, "git-panel-conflict"))
        press(window, "View files")
        drawer_rows = lambda: [a.name for a in harness.find_all(window, lambda a: a.getRoleName() == "list item"
                                                                  and harness.showing(a) and a.name.endswith(
                                                                      (".txt", ".md", "/")))]
        harness.wait_for(lambda: "src/core/" in drawer_rows() and "docs/d0.md" in drawer_rows(), 20,
                         "the drawer's rows by folder")
        rows = drawer_rows()
        assert rows.index("docs/") < rows.index("docs/d0.md") < rows.index("src/core/") < rows.index(
            "src/core/f0.txt"), rows
        print("drawer:", harness.screenshot(args.shots, "git-panel-conflict-drawer"))
        press(window, "Close")
        harness.wait_for(lambda: "src/core/" not in drawer_rows(), 20, "the drawer closed")

        press(window, "Agent")
        harness.wait_named(window, "Git Agent", 30, "heading")
        print("agent beside:", harness.screenshot(args.shots, "git-panel-agent-beside"))
        # Just under 760 for the layout the pane moves below the workspace.
        harness.resize_window(desktop.proc.pid, 1000, 900)
        print("agent below:", harness.screenshot(args.shots, "git-panel-agent-below"))
        harness.resize_window(desktop.proc.pid, 1280, 900)
        press(window, "Cleanup \u2192")
        harness.wait_named(window, "Disk & Scratch", 30, "heading")
        print("disk:", harness.screenshot(args.shots, "git-panel-disk"))

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-panel-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
