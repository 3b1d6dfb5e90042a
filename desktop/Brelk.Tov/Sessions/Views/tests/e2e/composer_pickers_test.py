"""The composer's pickers against a real host, the real agent program and the scripted model
server, driven through the accessibility tree.

composer_pickers_test.py <brelk-tov-session-host-view> <shots folder>

The tool makes a session on a private host whose provider offers two marked models, m1 (the
default) and m2, in a trusted project. Choosing m2 in the model picker ("Model") makes the
host's session use it: the picker shows it once the host's snapshot carries it, and the next
message reaches the model server for m2. The permission picker switches the session to "Always
allow" and back to "Ask". A screenshot shows the composer with an image attached and the model
menu open."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "..",
                                "tests", "e2e", "desktop"))
import harness  # noqa: E402

PLACEHOLDER = "Describe the task\u2026"


def shown(root, role, name):
    """The showing element, or None (also when an element goes away during the walk)."""
    try:
        return harness.named(root, name, role)
    except Exception:
        return None


def choose(app, button, item):
    """Opens the button's menu with a click and clicks its item. A click while the session's
    state changes under the pointer can be lost: the menu is asked for again until it shows."""
    def menu_item():
        found = shown(app, "menu item", item)
        if found is None:
            harness.click(button)
            end = time.monotonic() + 3
            while found is None and time.monotonic() < end:
                time.sleep(0.1)
                found = shown(app, "menu item", item)
        return found
    harness.click(harness.wait_for(menu_item, 20, f"the {item} item"))


def main():
    program, shots = sys.argv[1], sys.argv[2]
    tool = harness.Tool([program, "--trusted"])
    image_folder = tempfile.mkdtemp(prefix="composer-e2e-")
    data = None
    try:
        data = tool.said("data ").split(" ", 1)[1]
        tool.said("session ", 60)
        app = tool.window()
        picker = harness.wait_for(lambda: shown(app, "push button", "Model"), 30, "the model picker")
        harness.wait_for(lambda: picker.description == "m1 \u00b7 scripted", 30,
                         f"the default model on the picker (shows {picker.description!r})")

        # An image in the draft: a 3000 x 2000 PNG, shrunk before it joins the attachments.
        image = os.path.join(image_folder, "diagram.png")
        subprocess.run(["convert", "-size", "3000x2000", "gradient:#3a7bd5-#f2c94c", image], check=True)
        tool.script("attach " + image)
        harness.wait_for(lambda: shown(app, "push button", "Open image: diagram.png"), 30,
                         "the image's thumbnail in the composer")

        # The model menu: a heading and the two marked models; m2 is chosen.
        harness.act(picker, "Press")
        harness.wait_for(lambda: shown(app, "text", "Search models"), 10, "the search box")
        second = harness.wait_for(lambda: shown(app, "list item", "m2"), 10, "the row of m2")
        assert shown(app, "list item", "m1") is not None, "m1 is offered too"
        harness.screenshot(shots, "composer-model-menu")
        harness.act(second, "Press")
        harness.wait_for(lambda: shown(app, "text", "Search models") is None, 10, "the menu closed")
        harness.wait_for(lambda: picker.description == "m2 \u00b7 scripted", 30,
                         f"m2 on the picker from the host's snapshot (shows {picker.description!r})")

        # The next message goes to the model server for m2.
        harness.act(shown(app, "push button", "Remove"), "Press")
        draft = harness.wait_for(lambda: shown(app, "text", PLACEHOLDER), 20, "the draft box")
        harness.type_into(draft, "Use the second model")
        harness.act(shown(app, "push button", "Send"), "Press")
        asked = tool.at("model-request Use the second model", 60)
        used = tool.said("model-used ", 10, asked)
        assert used == "model-used m2", f"the host's session asked {used!r}"
        print(f"the message reached the model server as {used[len('model-used '):]}")

        # Permission mode, both ways, once the round is over.
        ask = harness.wait_for(lambda: shown(app, "push button", "Commands: ask"), 60, "the permission picker")
        harness.wait_for(lambda: harness.enabled(ask), 60, "an idle session")
        choose(app, ask, "Always allow")
        allowed = harness.wait_for(lambda: shown(app, "push button", "Commands: always allow"), 30,
                                   "the session always allowing commands")
        harness.wait_for(lambda: harness.enabled(allowed), 30, "the picker usable again")
        choose(app, allowed, "Ask")
        harness.wait_for(lambda: shown(app, "push button", "Commands: ask"), 30, "the session asking again")
        print("permission mode: always allow, then ask")
    except Exception:
        print("the tool said:\n" + "\n".join(tool.take()), file=sys.stderr)
        raise
    finally:
        tool.stop(15)
        if data:
            harness.stop_host(data)
        subprocess.run(["rm", "-rf", image_folder], check=False)
    print("composer pickers against the host: ok")


main()
