"""A project file opened as text from the Files pane, end to end: the real program on a project
and the real host. Typing marks the tab "● notes.md" and, a moment after typing stops, keeps the
buffer as a draft; the desktop killed with SIGKILL and the file changed on disk meanwhile, the next
start shows the draft again with the mark and the conflict line; "Save" writes it back with the
file's byte-order mark and CRLF line ends and removes the draft. With new edits, closing the tab
asks about them and Escape keeps the tab. Screenshots of the edited tab and of the restored one,
with the line numbers and the Markdown colours."""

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


def marked(window, name):
    """The tab button of the file, while its caption carries the modified mark."""
    return harness.first(window, lambda a: a is not None and a.getRoleName() == "push button"
                                  and a.name == name and (a.description or "") == MARK + name and harness.showing(a))


def text_of(field):
    text = field.queryText()
    return text.getText(0, text.characterCount)


def draft_path(data, path):
    return os.path.join(data, "drafts", hashlib.sha256(path.encode()).hexdigest().upper() + ".draft")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = os.path.join(bundle.root, "demo-project")
        os.makedirs(project)
        notes = os.path.join(project, "notes.md")
        with open(notes, "wb") as f:
            f.write(BOM + b"first line\r\n# A heading\r\nsome `code` and [a link](other.md)\r\n")

        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        editor = harness.open_from_files(window, "notes.md")
        harness.wait_for(lambda: text_of(editor).startswith("first line"), 20, "the file's text in the editor")

        # Typing marks the tab; the draft follows a moment after typing stops.
        harness.act(editor, "SetFocus")
        harness.wait_for(lambda: editor.getState().contains(pyatspi.STATE_FOCUSED), 5, "the editor's focus")
        pyatspi.Registry.generateKeyboardEvent(0, "typed ", pyatspi.KEY_STRING)
        harness.wait_for(lambda: "typed " in text_of(editor), 10, "the typed text")
        harness.wait_for(lambda: marked(window, "notes.md"), 10, "the modified mark on the tab")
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
        editor = harness.named(window, "notes.md", "text") or harness.open_from_files(window, "notes.md")
        harness.wait_for(lambda: "typed " in text_of(editor), 20, "the draft back in the editor")
        harness.wait_for(lambda: marked(window, "notes.md"), 10, "the modified mark after the restart")
        harness.wait_named(window, CONFLICT, 10, "label")
        harness.screenshot(args.shots, "text-file-restored")

        # Save writes the buffer with the file's mark and line ends and drops the draft.
        harness.act(harness.wait_named(window, "Save", 10, "push button"), "Press")
        harness.wait_for(lambda: b"typed " in read_bytes(notes), 10, "the saved file")
        saved = read_bytes(notes)
        assert saved.startswith(BOM) and not saved.startswith(BOM + BOM), saved[:8]
        assert b"\r\n" in saved and b"\n" not in saved.replace(b"\r\n", b""), saved
        harness.wait_for(lambda: not os.path.exists(draft), 10, "the draft gone")
        harness.wait_for(lambda: marked(window, "notes.md") is None, 10, "the mark gone")
        harness.wait_for(lambda: harness.named(window, CONFLICT, "label") is None, 10, "the conflict line gone")

        # New edits: closing the tab asks, and Escape keeps it.
        harness.act(editor, "SetFocus")
        pyatspi.Registry.generateKeyboardEvent(0, "more ", pyatspi.KEY_STRING)
        harness.wait_for(lambda: marked(window, "notes.md"), 10, "the mark again")
        harness.act(harness.wait_named(window, "Close tab \u00b7 notes.md", 10, "push button"), "Press")
        dialog = harness.wait_for(lambda: next((a for a in desktop.app if a is not None and a.name == "Unsaved changes"
                                                and harness.named(a, "Discard changes", "push button")), None),
                                  10, "the unsaved-changes dialog")
        harness.wait_named(dialog, "notes.md", 10, "label")
        harness.screenshot(args.shots, "text-file-unsaved-dialog")
        # Keys go to the active window: a click on the dialog's text makes it so.
        harness.click(harness.wait_named(dialog, "These files have unsaved changes:", 10, "label"))
        pyatspi.Registry.generateKeyboardEvent(ESCAPE, None, pyatspi.KEY_SYM)
        harness.wait_for(lambda: harness.named(dialog, "Discard changes", "push button") is None, 10, "the dialog closed")
        harness.wait_named(window, "Close tab \u00b7 notes.md", 10, "push button")
        assert b"more " not in read_bytes(notes)
        print("text file tab: edited, killed, restored and saved")
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
