"""A file deleted outside the program while its tab has unsaved edits is flagged as it is, live, the
way a start finds it: notes.txt opened from the Files pane, words typed, the file removed from a
shell. With the window left alone, the tab says why the file is not shown ("Could not open the
file (…)", naming it and Save as) and offers "Save as…", the typed text still in the editor; the
draft holds it. After the program is killed and started again it reads the same. Screenshots of the live warning and after the
restart."""

import os
import signal
import time

import harness
from harness import showing
import pyatspi

TYPED = " and words only the tab holds"


def text_of(field):
    return field.queryText().getText(0, -1).replace("\u2029", "\n")


def reason_of(window):
    return harness.first(window, lambda a: showing(a) and a.name.startswith("Could not open the file ("))


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = harness.make_git_project(bundle.root, "live-project", {"notes.txt": "notes\n"})

        def start():
            started = harness.Desktop(bundle.desktop, "--project", project)
            window = started.window("Brelk TOV (Portable)", 30)
            harness.resize_window(started.proc.pid, 1280, 900)
            return started, window

        desktop, window = start()
        harness.wait_start_up_tab(window)
        field = harness.open_from_files(window, "notes.txt")
        harness.act(field, "SetFocus")
        harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the editor")
        pyatspi.Registry.generateKeyboardEvent(0, TYPED, pyatspi.KEY_STRING)
        harness.wait_for(lambda: TYPED in text_of(field), 10, "the words typed")
        expected = text_of(field)
        assert reason_of(window) is None and harness.named(window, "Save as\u2026", "push button") is None

        removed = time.monotonic()
        os.remove(os.path.join(project, "notes.txt"))
        reason = harness.wait_for(lambda: reason_of(window), 20, "the warning, live")
        save_as = harness.wait_named(window, "Save as\u2026", 10, "push button")
        print(f"flagged after {(time.monotonic() - removed) * 1000:.0f} ms: {reason.name!r}")
        assert "notes.txt" in reason.name and "Save as" in reason.name, reason.name
        assert text_of(field) == expected, "the typed text left the editor"
        assert save_as is not None
        print("live:", harness.screenshot(args.shots, "deleted-file-live"))
        live_reason = reason.name

        # The same after a start again (the program killed: its draft holds the text).
        os.kill(desktop.proc.pid, signal.SIGKILL)
        desktop.proc.wait(10)
        desktop, window = start()
        tab = harness.wait_for(lambda: harness.named(window, "\u25cf notes.txt", "push button")
                               or harness.named(window, "notes.txt", "push button"), 60, "the file's tab")
        harness.click(tab)
        editor = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "text" and showing(a)
                                                        and a.name.endswith("notes.txt")), 30, "the file's editor")
        harness.wait_for(lambda: text_of(editor) == expected, 10, "the draft in the editor")
        reason = harness.wait_for(lambda: reason_of(window), 10, "the warning after the restart")
        harness.wait_named(window, "Save as\u2026", 10, "push button")
        print("after a restart:", reason.name, harness.screenshot(args.shots, "deleted-file-live-restart"))
        assert reason.name == live_reason, (reason.name, live_reason)
    except Exception:
        if desktop and desktop.app:
            print("failed at:", harness.screenshot(args.shots, "deleted-file-live-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
