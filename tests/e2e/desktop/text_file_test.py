"""A project file opened as text from the Files pane, end to end: the real program on a project
and the real host. Typing marks the tab "● notes.txt" and, a moment after typing stops, keeps the
buffer as a draft; the desktop killed with SIGKILL and the file changed on disk meanwhile, the next
start shows the draft again with the mark and the conflict line; "Save" writes it back with the
file's byte-order mark and CRLF line ends and removes the draft. With new edits, closing the tab
asks about them and Escape keeps the tab. Screenshots of the edited tab and of the restored one."""

import glob
import hashlib
import os
import signal

import harness
import pyatspi

MARK = "\u25cf "
CONFLICT = ("The file changed on disk since it was opened. Reload to read it again, "
            "or press Save again to overwrite it.")
BOM = b"\xef\xbb\xbf"
ESCAPE = 0xff1b


def showing(acc):
    return acc is not None and acc.getState().contains(pyatspi.STATE_SHOWING)


def named(root, name, role=None):
    return pyatspi.findDescendant(root, lambda a: a is not None and a.name == name
                                  and (role is None or a.getRoleName() == role) and showing(a))


def named_prefix(root, prefix):
    return pyatspi.findDescendant(root, lambda a: a is not None and a.name.startswith(prefix) and showing(a))


def marked(window, name):
    """The tab button of the file, while its caption carries the modified mark."""
    return pyatspi.findDescendant(window, lambda a: a is not None and a.getRoleName() == "push button"
                                  and a.name == name and (a.description or "") == MARK + name and showing(a))


def wait_named(root, name, secs=20, role=None):
    return harness.wait_for(lambda: named(root, name, role), secs, f"{name!r}")


def text_of(field):
    text = field.queryText()
    return text.getText(0, text.characterCount)


def click(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, "b1c")


def draft_path(data, path):
    return os.path.join(data, "drafts", hashlib.sha256(path.encode()).hexdigest().upper() + ".draft")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def open_from_files(window, name):
    """Opens the project file from the Files pane; the editor named by the file."""
    harness.act(wait_named(window, "Files", 60), "Press")
    row = harness.wait_for(lambda: named_prefix(window, name), 30, f"{name} in the Files pane")
    harness.act(row, "Press")
    wait_named(window, "Close tab \u00b7 " + name, 20)

    def editor():
        found = named(window, name, "text")
        if found is None:
            # The start-up session's tab may have come to the front since: the file's tab again.
            tab = named(window, name, "push button")
            if tab is not None:
                click(tab)
        return found
    return harness.wait_for(editor, 30, f"the editor of {name}")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = os.path.join(bundle.root, "demo-project")
        os.makedirs(project)
        notes = os.path.join(project, "notes.txt")
        with open(notes, "wb") as f:
            f.write(BOM + b"first line\r\nsecond line\r\n")

        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        editor = open_from_files(window, "notes.txt")
        harness.wait_for(lambda: text_of(editor).startswith("first line"), 20, "the file's text in the editor")

        # Typing marks the tab; the draft follows a moment after typing stops.
        harness.act(editor, "SetFocus")
        harness.wait_for(lambda: editor.getState().contains(pyatspi.STATE_FOCUSED), 5, "the editor's focus")
        pyatspi.Registry.generateKeyboardEvent(0, "typed ", pyatspi.KEY_STRING)
        harness.wait_for(lambda: "typed " in text_of(editor), 10, "the typed text")
        harness.wait_for(lambda: marked(window, "notes.txt"), 10, "the modified mark on the tab")
        draft = draft_path(bundle.data, notes)
        harness.wait_for(lambda: os.path.isfile(draft) and b"typed " in read_bytes(draft), 10, "the draft file")
        assert os.stat(draft).st_mode & 0o077 == 0, oct(os.stat(draft).st_mode)
        edited = text_of(editor)
        harness.screenshot(args.shots, "text-file-edited")

        # Killed: nothing runs at exit. The file changes on disk before the next start.
        os.kill(desktop.proc.pid, signal.SIGKILL)
        desktop.proc.wait(10)
        with open(notes, "wb") as f:
            f.write(BOM + b"changed elsewhere\r\n")
        assert b"typed " in read_bytes(draft)

        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        editor = named(window, "notes.txt", "text") or open_from_files(window, "notes.txt")
        harness.wait_for(lambda: "typed " in text_of(editor), 20, "the draft back in the editor")
        harness.wait_for(lambda: marked(window, "notes.txt"), 10, "the modified mark after the restart")
        wait_named(window, CONFLICT, 10, "label")
        harness.screenshot(args.shots, "text-file-restored")

        # Save writes the buffer with the file's mark and line ends and drops the draft.
        harness.act(wait_named(window, "Save", 10, "push button"), "Press")
        harness.wait_for(lambda: b"typed " in read_bytes(notes), 10, "the saved file")
        saved = read_bytes(notes)
        assert saved.startswith(BOM) and not saved.startswith(BOM + BOM), saved[:8]
        assert b"\r\n" in saved and b"\n" not in saved.replace(b"\r\n", b""), saved
        harness.wait_for(lambda: not os.path.exists(draft), 10, "the draft gone")
        harness.wait_for(lambda: marked(window, "notes.txt") is None, 10, "the mark gone")
        harness.wait_for(lambda: named(window, CONFLICT, "label") is None, 10, "the conflict line gone")

        # New edits: closing the tab asks, and Escape keeps it.
        harness.act(editor, "SetFocus")
        pyatspi.Registry.generateKeyboardEvent(0, "more ", pyatspi.KEY_STRING)
        harness.wait_for(lambda: marked(window, "notes.txt"), 10, "the mark again")
        harness.act(wait_named(window, "Close tab \u00b7 notes.txt", 10, "push button"), "Press")
        dialog = harness.wait_for(lambda: next((a for a in desktop.app if a is not None and a.name == "Unsaved changes"
                                                and named(a, "Discard changes", "push button")), None),
                                  10, "the unsaved-changes dialog")
        wait_named(dialog, "notes.txt", 10, "label")
        harness.screenshot(args.shots, "text-file-unsaved-dialog")
        # Keys go to the active window: a click on the dialog's text makes it so.
        click(wait_named(dialog, "These files have unsaved changes:", 10, "label"))
        pyatspi.Registry.generateKeyboardEvent(ESCAPE, None, pyatspi.KEY_SYM)
        harness.wait_for(lambda: named(dialog, "Discard changes", "push button") is None, 10, "the dialog closed")
        wait_named(window, "Close tab \u00b7 notes.txt", 10, "push button")
        assert b"more " not in read_bytes(notes)
        print("text file tab: edited, killed, restored and saved")
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
