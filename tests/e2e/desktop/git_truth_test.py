"""The Git tab tells the truth about worktrees, against the real host and real git: a new
worktree is not listed under "Already merged" but under "Up to date"; a file edited outside the
program shows once the Git pane is shown again; a worktree in which
`git merge main` stopped on a conflict shows that a merge is in progress, and Commit is refused
with the host's sentence and notes.txt listed under the commit box while git's log stays as it was; the merge form names the session that
works in the worktree, and after "Merge now" with the default removal the session is archived;
a session whose worktree was removed outside the program answers a message with the folder's
text, never with the agent's "Invalid parameter: cwd.". Screenshots of each state."""

import os

import harness




def make_repository(root):
    project = os.path.join(root, "repo")
    os.makedirs(project)
    harness.write_file(project, "README.md", "# repo\n")
    harness.write_file(project, "notes.txt", "base\n")
    harness.git(project, "init", "-q", "-b", "main")
    harness.git(project, "add", ".")
    harness.git(project, "commit", "-q", "-m", "first")
    # A worktree made a moment ago: nothing committed in it, nothing merged.
    fresh = os.path.join(root, "repo-fresh")
    harness.git(project, "worktree", "add", "-q", "-b", "fresh", fresh)
    # A worktree whose merge of main stops on a conflict in notes.txt.
    stuck = os.path.join(root, "repo-stuck")
    harness.git(project, "worktree", "add", "-q", "-b", "stuck", stuck)
    harness.write_file(stuck, "notes.txt", "stuck\n")
    harness.git(stuck, "commit", "-q", "-am", "stuck side")
    harness.write_file(project, "notes.txt", "main\n")
    harness.git(project, "commit", "-q", "-am", "main side")
    harness.git(stuck, "merge", "main", check=False)
    assert harness.git(stuck, "diff", "--name-only", "--diff-filter=U").split() == ["notes.txt"]
    return project, fresh, stuck


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, fresh, stuck = make_repository(bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=harness.GIT_IDENTITY)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")
        harness.wait_for(lambda: os.path.exists(os.path.join(bundle.data, "host.json")), 30, "host.json")
        host = harness.HostApi(bundle)

        def sessions():
            # Deleting a session that does not exist answers the project's view.
            return host.command({"project": project, "action": "delete", "session": "0" * 32})["view"]["sessions"]

        def folder_of(session_id):
            return next(s.get("workingDirectory") for s in sessions() if s["id"] == session_id)

        # A session that works in a worktree of its own, with one commit to merge.
        made = host.command({"project": project, "action": "new", "title": "Test title",
                             "gitCreateWorktree": {"branch": "feature-a"}})
        feature = folder_of(made["id"])
        harness.write_file(feature, "a.txt", "a\n")
        harness.git(feature, "add", "-A")
        harness.git(feature, "commit", "-q", "-m", "add a")

        # The rail's Git pane: the new worktree is not called merged.
        press(window, "Git")
        harness.wait_named(window, "fresh", 30, "push button")
        harness.wait_named(window, "feature-a", 30, "push button")
        harness.wait_named(window, "Up to date \u00b7 1", 30)
        assert harness.named_prefix(window, "Already merged") is None, "a worktree listed under Already merged"
        press(window, "fresh")
        harness.wait_named(window, "fresh", 30, "heading")
        harness.wait_named(window, "Up to date", 30)
        assert harness.named(window, "Merged") is None, "the new worktree reads Merged"
        print("new worktree:", harness.screenshot(args.shots, "git-truth-new-worktree"))

        # Edited in another editor: coming back to the Git pane reads the repository again.
        harness.write_file(fresh, "README.md", "edited elsewhere\n")
        press(window, "Files")
        press(window, "Git")
        harness.wait_named(window, "1 dirty", 30)
        print("edited outside:", harness.screenshot(args.shots, "git-truth-edited-outside"))
        harness.git(fresh, "checkout", "--", "README.md")

        # The unfinished merge: shown, and Commit is refused while notes.txt is unmerged.
        head = harness.git(stuck, "rev-parse", "HEAD")
        press(window, "stuck")
        harness.wait_named(window, "stuck", 30, "heading")
        harness.wait_for(lambda: harness.named_prefix(window, "A merge is in progress here."), 30,
                         "the merge in progress")
        harness.wait_named(window, "Conflicts: 1", 30)
        press(window, "Local changes", None)
        harness.type_into(harness.wait_named(window, "Commit title", 30, "text"), "Resolve")
        press(window, "Commit")
        harness.wait_named(window, "Cannot commit: 1 file(s) still have merge conflicts.", 30)
        harness.wait_named(window, "notes.txt", 30, "list item")
        assert harness.git(stuck, "rev-parse", "HEAD") == head, "a commit was made"
        assert "<<<<<<<" in open(os.path.join(stuck, "notes.txt"), encoding="utf-8").read()
        print("merge in progress:", harness.screenshot(args.shots, "git-truth-merge-in-progress"))

        # The merge form says who works in the worktree; merging with removal archives them.
        press(window, "feature-a")
        harness.wait_named(window, "feature-a", 30, "heading")
        press(window, "Merge into main", secs=60)
        harness.wait_named(window, "Merge now", 30, "push button")
        harness.wait_for(lambda: harness.named_prefix(window, "Session \u201cTest title\u201d works in this worktree"),
                         30, "the session named in the merge form")
        print("merge form:", harness.screenshot(args.shots, "git-truth-merge-form"))
        press(window, "Merge now")
        harness.wait_for(lambda: not os.path.exists(feature), 60, "the worktree removed")
        harness.wait_for(lambda: all(s["id"] != made["id"] or s.get("archived") for s in sessions()), 30,
                         "the session archived")
        assert harness.named_prefix(window, "Test title") is None, "the merged worktree's session still listed"
        print("merged:", harness.screenshot(args.shots, "git-truth-merged"))

        # A worktree removed outside the program: its session answers with the folder's text.
        other = host.command({"project": project, "action": "new", "title": "Other work",
                              "gitCreateWorktree": {"branch": "feature-b"}})
        harness.git(project, "worktree", "remove", "--force", folder_of(other["id"]))
        press(window, "Agents")
        entry = harness.wait_for(lambda: harness.named_prefix(window, "Other work"), 30, "the session in the rail")
        harness.act(entry, "Press")
        draft = harness.wait_for(lambda: harness.named(window, "Describe the task\u2026", "text"), 30, "the draft box")
        harness.type_into(draft, "Hello")
        press(window, "Send")
        harness.wait_for(lambda: harness.named_prefix(window, "Project folder unavailable."), 30, "the folder's text")
        assert harness.named_prefix(window, "Invalid parameter") is None
        print("stranded session:", harness.screenshot(args.shots, "git-truth-stranded-session"))

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-truth-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
