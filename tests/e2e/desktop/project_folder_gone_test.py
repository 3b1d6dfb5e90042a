"""The open project's folder renamed while the window shows it, then deleted: the window says so
("The project folder … was renamed or deleted."), keeps answering, and the words go once the
folder is back. Screenshot of the notice."""

import os
import shutil
import time

import harness
from harness import showing

# The folder is looked at every two seconds, off the interface thread.
SAID_WITHIN = 8


def gone_notice(window):
    return harness.first(window, lambda a: showing(a) and a.name.startswith("The project folder ")
                         and "was renamed or deleted" in a.name)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = harness.make_git_project(bundle.root, "moving-project", {"README.md": "# moving\n"})
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.wait_start_up_tab(window)
        assert gone_notice(window) is None

        moved = project + "-moved"
        os.rename(project, moved)
        renamed = time.monotonic()
        notice = harness.wait_for(lambda: gone_notice(window), SAID_WITHIN, "the folder's notice")
        print(f"said after {time.monotonic() - renamed:.1f} s: {notice.name!r}",
              harness.screenshot(args.shots, "project-folder-gone"))
        assert project in notice.name, notice.name
        # The window keeps answering: the Files pane opens.
        harness.act(harness.wait_named(window, "Files", 10), "Press")

        os.rename(moved, project)
        harness.wait_for(lambda: gone_notice(window) is None, SAID_WITHIN, "the notice gone once the folder is back")

        # Deleted: said too.
        shutil.copytree(project, moved, symlinks=True)
        shutil.rmtree(project)
        harness.wait_for(lambda: gone_notice(window), SAID_WITHIN, "the notice of the deleted folder")
        os.rename(moved, project)
        harness.wait_for(lambda: gone_notice(window) is None, SAID_WITHIN, "the notice gone again")
        desktop.close()
        assert desktop.exit_code(20) == 0
        desktop = None
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "project-folder-gone-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
