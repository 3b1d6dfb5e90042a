"""The settings tab in the desktop program, end to end: the real program on a project and the real
host. The rail's "Settings" opens the tab on Providers; each section button shows its section.
In General, an invalid context window stops "Save" with its text and leaves window.json as it was;
a valid one and another retention are stored: the host's provider state holds the new cap,
retention.json the days. "Full reset" then "Confirm" schedules the reset for the next start.
Screenshots of the General section and of the reset confirmation."""

import json
import os

import harness
from harness import click, named, showing, wait_named
import pyatspi

INVALID = "Enter a positive number of tokens, or leave the field empty for no limit."
SCHEDULED = "Reset scheduled. Restart TOV to apply it."
CONTROL_L, KEY_A, KEY_DOWN = 37, 38, 116  # X key codes of Xvfb's map
RETURN = 0xff0d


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


def scroll_down(over, turns):
    """Turns the wheel down over `over`."""
    e = over.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for _ in range(turns):
        pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, "b5c")


def anywhere(root, role, name):
    """The element with this name and role, whether scrolled into view or not."""
    return harness.first(root, lambda a: a is not None and a.getRoleName() == role and a.name == name)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def context_cap(data):
    try:
        return json.loads(read(os.path.join(data, "providers.json")) or "{}").get("contextCap")
    except ValueError:
        return None


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "demo-project")
        os.makedirs(project)
        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            harness.wait_start_up_tab(window)
            harness.act(wait_named(window, "Settings", 60, "push button"), "Press")
            wait_named(window, "Close tab \u00b7 Settings", 20, "push button")

            # A new settings tab opens on Providers; each button shows its own section.
            wait_named(window, "No connections yet.", 20, "label")
            for name in ("General", "Project", "Permissions", "Providers", "Usage"):
                wait_named(window, name, 10, "push button")
            harness.act(named(window, "Usage", "push button"), "Press")
            harness.wait_for(lambda: named(window, "No connections yet.", "label") is None, 10, "Providers hidden")
            harness.act(named(window, "General", "push button"), "Press")
            field = wait_named(window, "Context window limit", 10, "text")
            status = wait_named(window, "Status", 10, "label")
            total = wait_named(window, "Total size", 10, "label")
            harness.wait_for(lambda: total.description.endswith("B"), 20, "the host's storage statistics")

            # An invalid window stores nothing.
            window_json = os.path.join(bundle.data, "window.json")
            before = read(window_json)
            replace_text(field, "lots")
            harness.act(wait_named(window, "Save", 10, "push button"), "Press")
            harness.wait_for(lambda: status.description == INVALID, 10,
                             f"the invalid-input text (shows {status.description!r})")
            assert read(window_json) == before, "window.json changed after an invalid save"

            # A valid window and another retention are stored, the cap by the host.
            replace_text(field, "123456")
            retention = wait_named(window, "Keep history after last activity", 10, "combo box")
            click(retention)  # opens the list; Down moves to the next choice, Return takes it
            key(KEY_DOWN)
            pyatspi.Registry.generateKeyboardEvent(RETURN, None, pyatspi.KEY_SYM)
            harness.wait_for(lambda: retention.description == "365 days", 10,
                             f"the retention choice (shows {retention.description!r})")
            harness.act(named(window, "Save", "push button"), "Press")
            harness.wait_for(lambda: status.description == "Settings saved.", 20,
                             f"the saved text (shows {status.description!r})")
            harness.wait_for(lambda: context_cap(bundle.data) == 123456, 10, "the cap in the host's provider state")
            assert json.loads(read(window_json)).get("language") == "en", read(window_json)
            assert json.loads(read(os.path.join(bundle.data, "retention.json"))).get("days") == 365
            general = harness.screenshot(args.shots, "settings-program-general")

            # Providers shows as it was left; back in General, a full reset waits for "Confirm". The
            # danger zone is at the section's end: the window is made as tall as the screen and the
            # section scrolled towards it (a press needs no scrolling, the screenshot does).
            harness.act(named(window, "Providers", "push button"), "Press")
            wait_named(window, "No connections yet.", 10, "label")
            harness.act(named(window, "General", "push button"), "Press")
            wait_named(window, "Context window limit", 10, "text")
            harness.resize_window(desktop.proc.pid, 1280, 1024)
            scroll_down(status, 10)
            harness.act(harness.wait_for(lambda: anywhere(window, "push button", "Full reset"), 10, "Full reset"), "Press")
            question = ("All local TOV data is deleted: settings, history, usage, board and drafts. "
                        "TOV starts as a fresh install.")
            harness.wait_for(lambda: harness.first(window, lambda a: a is not None and a.getRoleName() == "label"
                                                            and a.description == question),
                             10, "the reset confirmation")
            scroll_down(status, 10)
            confirmation = harness.screenshot(args.shots, "settings-program-reset-confirm")
            harness.act(harness.wait_for(lambda: anywhere(window, "push button", "Confirm"), 10, "Confirm"), "Press")
            harness.wait_for(lambda: status.description == SCHEDULED, 10,
                             f"the scheduled text (shows {status.description!r})")
            assert read(os.path.join(bundle.data, "pending-reset.txt")).strip() == "Everything"

            desktop.close()
            assert desktop.exit_code(20) == 0
            print(f"settings in the program: {general}, {confirmation}")


main()
