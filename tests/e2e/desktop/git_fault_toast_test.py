"""The Git tab's fault toast against the real host and git: a commit git refuses (the worktree's
index is locked) shows git's own message in the tab's fault toast, and its Close button takes it
away. Screenshots of both states."""

import os

import harness


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def alert(window, text):
    return harness.first(window, lambda a: a.getRoleName() == "alert" and harness.showing(a)
                         and text in (a.name or ""))


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = os.path.join(bundle.root, "repo")
        os.makedirs(project)
        harness.write_file(project, "README.md", "# repo\n")
        harness.git(project, "init", "-q", "-b", "main")
        harness.git(project, "add", ".")
        harness.git(project, "commit", "-q", "-m", "first")
        feature = os.path.join(bundle.root, "repo-feature-one")
        harness.git(project, "worktree", "add", "-q", "-b", "feature-one", feature)
        harness.write_file(feature, "notes.txt", "notes\n")
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")
        press(window, "Git")
        press(window, "feature-one")
        harness.wait_named(window, "feature-one", 30, "heading")
        press(window, "Local changes", None)
        harness.wait_named(window, "notes.txt", 30)
        lock = os.path.join(project, ".git", "worktrees", "repo-feature-one", "index.lock")
        with open(lock, "w"):
            pass
        harness.type_into(harness.wait_named(window, "Commit title", 30, "text"), "Add notes")
        press(window, "Commit")
        toast = harness.wait_for(lambda: alert(window, "index.lock"), 60, "the fault toast")
        print("fault:", toast.name)
        print("shot:", harness.screenshot(args.shots, "git-fault-toast"))
        close = harness.first(toast, lambda a: a.getRoleName() == "push button" and a.name == "Close")
        harness.act(close, "Press")
        harness.wait_for(lambda: alert(window, "index.lock") is None, 20, "the fault dismissed")
        print("dismissed:", harness.screenshot(args.shots, "git-fault-toast-dismissed"))
        os.remove(lock)
        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-fault-toast-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
