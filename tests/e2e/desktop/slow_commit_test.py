"""A commit whose pre-commit hook takes longer than the desktop's quick wait (15 s) succeeds, and the
desktop says so: the Git tab's notice says "Committed <sha>.", and nothing on screen claims that the host
did not answer or that the desktop is not connected. Screenshot of the committed state."""

import os
import stat
import time

import harness


HOOK_SECONDS = 18


def make_repository(root):
    project = os.path.join(root, "repo")
    os.makedirs(project)
    harness.write_file(project, "README.md", "# repo\n")
    harness.git(project, "init", "-q", "-b", "main")
    harness.git(project, "add", ".")
    harness.git(project, "commit", "-q", "-m", "first")
    feature = os.path.join(root, "repo-slow")
    harness.git(project, "worktree", "add", "-q", "-b", "slow", feature)
    harness.write_file(feature, "notes.txt", "notes\n")
    # The hook every worktree of the repository runs before a commit: slower than 15 s.
    hook = os.path.join(project, ".git", "hooks", "pre-commit")
    with open(hook, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nsleep {HOOK_SECONDS}\n")
    os.chmod(hook, os.stat(hook).st_mode | stat.S_IXUSR)
    return project, feature


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, feature = make_repository(bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=harness.GIT_IDENTITY)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")

        press(window, "Git")
        press(window, "slow")
        harness.wait_named(window, "slow", 30, "heading")
        press(window, "Local changes", None)
        harness.wait_named(window, "notes.txt", 30)
        harness.type_into(harness.wait_named(window, "Commit title", 30, "text"), "Slow hook")
        started = time.monotonic()
        press(window, "Commit")

        notices = []

        def look():
            """Fails on a text that gives up on the host; keeps the notices shown."""
            for a in harness.find_all(window, lambda a: harness.showing(a) and a.name and (
                    a.getRoleName() == "alert" or "did not answer" in a.name or "Not connected to the host" in a.name)):
                if a.getRoleName() != "alert" or "did not answer" in a.name or "Not connected" in a.name:
                    raise AssertionError(f"the desktop gave up on the commit: {a.name!r}")
                notices.append(a.name)

        # While the hook runs, the desktop waits without calling the host lost, and then tells
        # the commit in its notice.
        def told():
            look()
            return any(n.startswith("Committed") for n in notices)
        harness.wait_for(told, HOOK_SECONDS + 60, "the commit's notice")
        assert "Slow hook" in harness.git(feature, "log", "--format=%s"), "no commit in git's log"
        assert time.monotonic() - started >= HOOK_SECONDS - 1, "the hook did not run"
        print("notice:", next(n for n in notices if n.startswith("Committed")))
        harness.wait_named(window, "Working tree is clean.", 30)
        look()
        print("committed:", harness.screenshot(args.shots, "slow-commit-committed"))

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "slow-commit-failure"))
        harness.print_logs(bundle)
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
