"""The settings tab's General section against a real host, driven through the accessibility tree.

settings_general_test.py <brelk-tov-settings-host-view> <shots folder>

The tool starts a host in a private portable bundle, makes the shell and its settings tab and
shows the page; it says where the data folder is and the context cap of every provider state the
host sends. An invalid context window must stop the save with its text and leave window.json as
it was; a valid one, a language and a retention must be saved, the host's provider state must
carry the new cap, and window.json and retention.json the choices; "Full reset" then "Confirm"
must write pending-reset.txt with "Everything"."""

import json
import os
import queue
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "..",
                                "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402

INVALID = "Enter a positive number of tokens, or leave the field empty for no limit."
CONTROL_L, KEY_A, KEY_DOWN = 37, 38, 116  # X key codes of Xvfb's map


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def find_showing(root, role, name):
    return next((a for a in harness.find_all(root, lambda a: a.getRoleName() == role and a.name == name)
                 if showing(a)), None)


def click(acc):
    extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2, "b1c")


def key(code):
    pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)


def replace_text(field, text):
    """Focuses the field with a click, selects what it holds and types the text over it."""
    click(field)
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "the field's focus")
    pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_PRESS)
    key(KEY_A)
    pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_RELEASE)
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: field.queryText().getText(0, -1) == text, 5, f"the field holding {text!r}")


def scrolled_to(app, over, role, name):
    """Turns the wheel over `over` until the named element shows."""
    extents = over.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    def look():
        found = find_showing(app, role, name)
        if found is None:
            pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2, "b5c")
        return found
    return harness.wait_for(look, 15, f"{name} after scrolling")


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def main():
    program, shots = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                            env=environment, start_new_session=True)
    lines = queue.Queue()
    seen = []

    def reader():
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))

    threading.Thread(target=reader, daemon=True).start()

    def said(prefix, secs=30):
        def look():
            while not lines.empty():
                seen.append(lines.get())
            return next((line for line in seen if line.startswith(prefix)), None)
        return harness.wait_for(look, secs, f"a line {prefix!r} (seen {seen})")

    try:
        data = said("data ")[len("data "):]
        desk = pyatspi.Registry.getDesktop(0)
        app = harness.wait_for(lambda: next((a for a in desk if a is not None and a.get_process_id() == proc.pid
                                             and a.childCount), None), 60, "the settings window")

        # A new settings tab opens on Providers; the five section buttons are there.
        for name in ("General", "Project", "Permissions", "Providers", "Usage"):
            harness.wait_for(lambda: find_showing(app, "push button", name), 20, f"the {name} button")
        harness.act(find_showing(app, "push button", "General"), "Press")
        field = harness.wait_for(lambda: find_showing(app, "text", "Context window limit"), 10,
                                 "the context window field")
        status = harness.wait_for(lambda: find_showing(app, "label", "Status"), 10, "the save row's status")
        total = harness.wait_for(lambda: find_showing(app, "label", "Total size"), 10, "the storage total")
        harness.wait_for(lambda: total.description.endswith("B"), 20, "the host's storage statistics")

        # An invalid window stores nothing.
        window_json = os.path.join(data, "window.json")
        before = read(window_json)
        replace_text(field, "lots")
        harness.act(find_showing(app, "push button", "Save"), "Press")
        harness.wait_for(lambda: status.description == INVALID, 10, f"the invalid-input text (shows {status.description!r})")
        assert read(window_json) == before, "window.json changed after an invalid save"

        # A valid window, another language and another retention are stored.
        replace_text(field, "123456")
        retention = find_showing(app, "combo box", "Keep history after last activity")
        click(retention)   # opens the list; Down moves to the next choice, Return takes it
        key(KEY_DOWN)
        pyatspi.Registry.generateKeyboardEvent(0xff0d, None, pyatspi.KEY_SYM)
        harness.wait_for(lambda: retention.description == "365 days", 10,
                         f"the retention choice (shows {retention.description!r})")
        harness.act(find_showing(app, "push button", "Save"), "Press")
        harness.wait_for(lambda: status.description == "Settings saved.", 20,
                         f"the saved text (shows {status.description!r})")
        said("snapshot cap=123456")
        stored = json.loads(read(window_json))
        assert stored.get("language") == "en", stored
        kept = json.loads(read(os.path.join(data, "retention.json")))
        assert kept.get("days") == 365, kept
        general = harness.screenshot(shots, "settings-general")

        # A full reset waits for its confirmation, then is scheduled for the next start.
        harness.act(scrolled_to(app, field, "push button", "Full reset"), "Press")
        question = ("All local TOV data is deleted: settings, history, usage, board and drafts. "
                    "TOV starts as a fresh install.")
        harness.wait_for(lambda: next((a for a in harness.find_all(app, lambda a: a.getRoleName() == "label"
                                                                   and a.description == question) if showing(a)), None),
                         10, "the reset confirmation")
        assert find_showing(app, "push button", "Full reset") is None, "the danger zone should give way"
        confirmation = harness.screenshot(shots, "settings-reset-confirm")
        harness.act(find_showing(app, "push button", "Confirm"), "Press")
        harness.wait_for(lambda: status.description == "Reset scheduled. Restart TOV to apply it.", 10,
                         f"the scheduled text (shows {status.description!r})")
        assert read(os.path.join(data, "pending-reset.txt")).strip() == "Everything"
        harness.wait_for(lambda: find_showing(app, "push button", "Full reset"), 10, "the danger zone again")

        harness.close_window(proc.pid)
        assert proc.wait(30) == 0, "the tool should end with 0"
        print(f"settings General on a real host: {general}, {confirmation}")
    finally:
        if proc.poll() is None:
            proc.terminate()
            proc.wait(10)


main()
