"""The Files pane's refresh control, against the real host: a file made from another terminal
while the program stays in front shows once "Refresh" in the Files pane is pressed. Screenshot of
the pane after the outside edit."""

import os

import harness
from harness import showing, wait_named


def file_row(window, name):
    return harness.first(window, lambda a: a.name.startswith(name) and showing(a))


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = harness.make_git_project(bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(wait_named(window, "Files", 60, "push button"), "Press")
        refresh = harness.wait_for(lambda: harness.first(window, lambda a: a.name == "Refresh" and showing(a)
                                                         and a.getRoleName() == "push button"),
                                   30, "the Files pane's Refresh")
        harness.wait_for(lambda: harness.first(window, lambda a: a.name == "Project tree" and showing(a)), 30,
                         "the project tree")
        assert file_row(window, "made-outside.txt") is None

        harness.write_file(project, "made-outside.txt", "from another terminal\n")
        harness.act(refresh, "Press")
        harness.wait_for(lambda: file_row(window, "made-outside.txt"), 30, "the new file in the Files pane")
        print("files after an outside edit:", harness.screenshot(args.shots, "files-refresh-outside-edit"))

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "files-refresh-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
