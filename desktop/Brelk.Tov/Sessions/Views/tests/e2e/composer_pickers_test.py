"""The composer's pickers against a real host, the real agent program and the scripted model
server, driven through the accessibility tree.

composer_pickers_test.py <brelk-tov-session-host-view> <shots folder>

The tool makes a session on a private host whose provider offers two marked models, m1 (the
default) and m2, in a trusted project. Choosing m2 in the model picker ("Model") makes the
host's session use it: the picker shows it once the host's snapshot carries it, and the next
message reaches the model server for m2. The permission picker switches the session to "Always
allow" and back to "Ask". A screenshot shows the composer with an image attached and the model
menu open."""

import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "..",
                                "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402

PLACEHOLDER = "Describe the task\u2026"


def showing(acc):
    return acc is not None and acc.getState().contains(pyatspi.STATE_SHOWING)


def find_showing(root, role, name):
    try:
        return next((a for a in harness.find_all(root, lambda a: a.getRoleName() == role and a.name == name)
                     if showing(a)), None)
    except Exception:  # an element went away during the walk
        return None


def click(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, "b1c")


def type_into(field, text):
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the draft")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: field.queryText().getText(0, -1) == text, 5, f"the draft {text!r}")


def main():
    program, shots = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([program, "--trusted"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=environment, start_new_session=True)

    def script(*lines):
        for line in lines:
            proc.stdin.write(line + "\n")
        proc.stdin.flush()
    lines = queue.Queue()
    seen = []

    def read():
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))

    threading.Thread(target=read, daemon=True).start()

    def take():
        while not lines.empty():
            seen.append(lines.get())

    def said(prefix, secs=30, after=0):
        def look():
            take()
            return next((i for i, line in enumerate(seen) if i >= after and line.startswith(prefix)), None)
        at = harness.wait_for(lambda: (look(),) if look() is not None else None, secs, f"a line {prefix!r} (seen {seen})")
        return at[0]

    image_folder = tempfile.mkdtemp(prefix="composer-e2e-")
    data = None
    try:
        data = seen[said("data ")].split(" ", 1)[1]
        said("session ", 60)
        desk = pyatspi.Registry.getDesktop(0)
        app = harness.wait_for(lambda: next((a for a in desk if a is not None and a.get_process_id() == proc.pid
                                             and a.childCount), None), 30, "the view's window")
        picker = harness.wait_for(lambda: find_showing(app, "push button", "Model"), 30, "the model picker")
        harness.wait_for(lambda: picker.description == "m1 \u00b7 scripted", 30,
                         f"the default model on the picker (shows {picker.description!r})")

        # An image in the draft: a 3000 x 2000 PNG, shrunk before it joins the attachments.
        image = os.path.join(image_folder, "diagram.png")
        subprocess.run(["convert", "-size", "3000x2000", "gradient:#3a7bd5-#f2c94c", image], check=True)
        script("attach " + image)
        harness.wait_for(lambda: find_showing(app, "push button", "Open image: diagram.png"), 30,
                         "the image's thumbnail in the composer")

        # The model menu: a heading and the two marked models; m2 is chosen.
        harness.act(picker, "Press")
        harness.wait_for(lambda: find_showing(app, "text", "Search models"), 10, "the search box")
        second = harness.wait_for(lambda: find_showing(app, "list item", "m2"), 10, "the row of m2")
        assert find_showing(app, "list item", "m1") is not None, "m1 is offered too"
        harness.screenshot(shots, "composer-model-menu")
        harness.act(second, "Press")
        harness.wait_for(lambda: find_showing(app, "text", "Search models") is None, 10, "the menu closed")
        harness.wait_for(lambda: picker.description == "m2 \u00b7 scripted", 30,
                         f"m2 on the picker from the host's snapshot (shows {picker.description!r})")

        # The next message goes to the model server for m2.
        harness.act(find_showing(app, "push button", "Remove"), "Press")
        draft = harness.wait_for(lambda: find_showing(app, "text", PLACEHOLDER), 20, "the draft box")
        type_into(draft, "Use the second model")
        harness.act(find_showing(app, "push button", "Send"), "Press")
        asked = said("model-request Use the second model", 60)
        used = said("model-used ", 10, asked)
        assert seen[used] == "model-used m2", f"the host's session asked {seen[used]!r}"
        print(f"the message reached the model server as {seen[used][len('model-used '):]}")

        # Permission mode, both ways, once the round is over.
        ask = harness.wait_for(lambda: find_showing(app, "push button", "Commands: ask"), 60, "the permission picker")
        harness.wait_for(lambda: ask.getState().contains(pyatspi.STATE_ENABLED), 60, "an idle session")
        click(ask)
        click(harness.wait_for(lambda: find_showing(app, "menu item", "Always allow"), 10, "the Always allow item"))
        allowed = harness.wait_for(lambda: find_showing(app, "push button", "Commands: always allow"), 30,
                                   "the session always allowing commands")
        harness.wait_for(lambda: allowed.getState().contains(pyatspi.STATE_ENABLED), 30, "the picker usable again")
        click(allowed)
        click(harness.wait_for(lambda: find_showing(app, "menu item", "Ask"), 10, "the Ask item"))
        harness.wait_for(lambda: find_showing(app, "push button", "Commands: ask"), 30, "the session asking again")
        print("permission mode: always allow, then ask")
    except Exception:
        take()
        print("the tool said:\n" + "\n".join(seen), file=sys.stderr)
        raise
    finally:
        try:
            proc.stdin.close()
        except OSError:
            pass
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(10)
        if data:
            try:
                with open(os.path.join(data, "host.json"), encoding="utf-8") as f:
                    os.kill(int(json.load(f)["pid"]), signal.SIGTERM)
            except (OSError, ValueError, KeyError):
                pass
        subprocess.run(["rm", "-rf", image_folder], check=False)
    print("composer pickers against the host: ok")


main()
