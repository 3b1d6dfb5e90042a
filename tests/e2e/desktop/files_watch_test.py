"""Outside edits show while the program stays in front, against the real host and git: with the
Git tab open on the main checkout's local changes and the Files pane shown beside it, a file made
and a file edited from another terminal appear in both within a bound, by the host's watch alone
(no focus change, no Refresh). Churn in the ignored build folder shows nothing. Screenshots of
both panes after the outside edit; the delay from the write to the panes showing it is printed."""

import os
import time

import harness
from harness import showing


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def under(acc, ancestor):
    """True when `acc` lies below `ancestor`."""
    node = acc.parent
    while node is not None:
        if node == ancestor:
            return True
        node = node.parent
    return False


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = harness.make_git_project(bundle.root, files={
            "README.md": "demo\n", ".gitignore": "build/\n", "src/app.py": "print('hi')\n"})
        os.makedirs(os.path.join(project, "build"))
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=harness.GIT_IDENTITY)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")

        # The Git tab on the main checkout's local changes, the Files pane in the rail.
        press(window, "Git")
        # A press on the card while the first read replaces the cards may be lost: again then.
        for attempt in range(6):
            press(window, "main")
            try:
                harness.wait_named(window, "main", 5, "heading")
                break
            except AssertionError:
                if attempt == 5:
                    raise
        press(window, "Local changes", None)
        harness.wait_named(window, "Working tree is clean.", 30)
        press(window, "Files")
        tree = harness.wait_for(lambda: harness.first(window, lambda a: a.name == "Project tree" and showing(a)),
                                30, "the project tree")
        harness.wait_for(lambda: harness.first(tree, lambda a: a.name.startswith("README.md") and showing(a)),
                         30, "README.md in the Files pane")

        def in_files(name):
            return harness.first(tree, lambda a: a.name.startswith(name) and showing(a))

        def in_git(name):
            return harness.first(window, lambda a: a.name == name and a.getRoleName() == "label"
                                 and showing(a) and not under(a, tree))

        assert in_files("made-outside.txt") is None and in_git("README.md") is None

        # From another terminal, while the window stays in front.
        written = time.monotonic()
        harness.write_file(project, "made-outside.txt", "from another terminal\n")
        harness.write_file(project, "README.md", "demo, edited elsewhere\n")
        seen = {}
        def shown():
            for what, look in (("files", lambda: in_files("made-outside.txt")),
                               ("git made", lambda: in_git("made-outside.txt")),
                               ("git edited", lambda: in_git("README.md"))):
                if what not in seen and look():
                    seen[what] = time.monotonic() - written
            return len(seen) == 3
        harness.wait_for(shown, 30, "the outside edits in the Files pane and the Git tab")
        for what, delay in sorted(seen.items(), key=lambda item: item[1]):
            print(f"{what}: shown {delay * 1000:.0f} ms after the outside write")
        print("files and git after an outside edit:", harness.screenshot(args.shots, "files-watch-outside-edit"))

        # The panes' own reads (git refreshing its index among them) move the revision no
        # further: it stays put for longer than a burst takes.
        host = harness.HostApi(bundle)

        def git_revision():
            # Deleting a session that does not exist answers the project's view.
            return host.command({"project": project, "action": "delete", "session": "0" * 32})["view"]["gitRevision"]
        settled = git_revision()
        time.sleep(2)
        assert git_revision() == settled, "the Git revision keeps moving after the edit"

        # Churn in the ignored build folder reads nothing again: the Git tab keeps its rows.
        for i in range(300):
            harness.write_file(project, f"build/out/o{i % 30}.o", str(i))
        harness.write_file(project, "src/after-churn.py", "x = 1\n")
        harness.wait_for(lambda: in_git("src/after-churn.py") or in_git("after-churn.py"), 30,
                         "a change after the churn")
        assert in_git("build/") is None and in_git("build/out/o1.o") is None

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "files-watch-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
