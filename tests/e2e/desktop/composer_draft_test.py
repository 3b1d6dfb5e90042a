"""Nothing typed is lost when the desktop dies: text typed into a session's composer and not sent
is written to the drafts folder a moment after typing stops; after kill -9 of the desktop, the
desktop started again shows the same session with the text back in its composer. Then an orderly
exit keeps a changed draft as well."""

import glob
import os
import signal
import subprocess

import harness
from harness import named, showing, wait_named
import pyatspi

DRAFT = "Half a thought about the parser"


def drafts(bundle):
    return glob.glob(os.path.join(bundle.data, "drafts", "*.draft"))


def composer(window):
    return harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "text" and showing(a)
                                                  and a.name == "Describe the task\u2026"), 60, "the composer")


def text_of(field):
    return field.queryText().getText(0, -1)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = os.path.join(bundle.root, "draft-project")
        os.makedirs(project)
        subprocess.run(["git", "-C", project, "init", "-q", "-b", "main"], check=True, capture_output=True)

        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        field = composer(window)
        harness.type_into(field, DRAFT)
        harness.wait_for(lambda: drafts(bundle), 10, "the draft file")
        tab = harness.first(window, lambda a: a.name.startswith("Close tab \u00b7 ") and showing(a)).name
        print(f"draft written for {tab!r}: {drafts(bundle)}")

        os.kill(desktop.proc.pid, signal.SIGKILL)
        desktop.proc.wait(10)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        field = composer(window)
        harness.wait_for(lambda: text_of(field) == DRAFT, 10, "the draft back in the composer")
        harness.screenshot(args.shots, "composer-draft-restored")
        print("the draft is back after kill -9")

        # An orderly exit right after typing keeps the change too.
        harness.act(field, "SetFocus")
        harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the composer")
        pyatspi.Registry.generateKeyboardEvent(0xFF57, None, pyatspi.KEY_SYM)  # End
        pyatspi.Registry.generateKeyboardEvent(0, " and more", pyatspi.KEY_STRING)
        harness.wait_for(lambda: text_of(field) == DRAFT + " and more", 5, "the added words")
        desktop.close()
        desktop.exit_code(30)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        field = composer(window)
        harness.wait_for(lambda: text_of(field) == DRAFT + " and more", 10, "the longer draft after a restart")
        print("the draft is back after an orderly exit")
        desktop.close()
        desktop.exit_code(30)
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "composer-draft-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
