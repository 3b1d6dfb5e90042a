"""Connecting a model provider in the desktop program, end to end: the real program on a project,
the real host and agent of its bundle, and the scripted model server. Settings, "Providers",
"Custom OpenAI-compatible endpoint…", a name, the server's loopback address and a key,
"Verify and connect": the models step lists the server's models and the connections card a tile
with the name. The host stores the address and a key slot; the key lies only sealed in its
owner-only secret file, in clear in no file or log of either program. Ticking a model marks it
in the host; "Disconnect" asks "Disconnect and delete the saved key?" and, confirmed, leaves
"No connections yet.". Screenshots of the section wide and at 575 wide."""

import json
import os
import stat

import harness
from harness import named, showing, wait_named
import pyatspi

KEY = "sk-e2e-program-4c8e21"
NAME = "home-server"
LISTING = {"object": "list", "data": [{"id": "alpha", "object": "model"}, {"id": "beta", "object": "model"},
                                      {"id": "gamma", "object": "model"}]}


def type_into(field, text):
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, f"focus on {field.name!r}")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def text_of(field):
    text = field.queryText()
    return text.getText(0, text.characterCount)


def connections(data):
    try:
        with open(os.path.join(data, "providers.json"), encoding="utf-8") as f:
            return json.load(f).get("connections", [])
    except (OSError, ValueError):
        return []


def files_holding(root, needle):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                if not stat.S_ISREG(os.lstat(path).st_mode):
                    continue
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(path)
            except OSError:
                pass
    return found


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = os.path.join(bundle.root, "demo-project")
        os.makedirs(project)
        server = harness.ModelServer(args.model_server, [{"status": 200, "body": LISTING}] * 20, bundle.root)
        address = server.url + "/v1"
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        harness.act(wait_named(window, "Settings", 60), "Press")
        harness.act(wait_named(window, "Providers", 20, "push button"), "Press")
        wait_named(window, "No connections yet.", 20, "label")
        custom = wait_named(window, "Custom OpenAI-compatible endpoint…", 30, "push button")
        harness.act(custom, "Press")

        name = wait_named(window, "Name", 10, "text")
        type_into(name, NAME)
        harness.wait_for(lambda: text_of(name) == NAME, 10, "the typed name")
        box = wait_named(window, "Address", 10, "text")
        type_into(box, address)
        harness.wait_for(lambda: text_of(box) == address, 10, "the typed address")
        key = wait_named(window, "API key (optional)", 10, "text")
        type_into(key, KEY)
        harness.wait_for(lambda: len(text_of(key)) == len(KEY), 10, "the typed key")
        assert KEY not in text_of(key), "the key box reads out the key"
        harness.screenshot(args.shots, "providers-program-access")

        harness.act(wait_named(window, "Verify and connect", 10, "push button"), "Press")
        for model in ("alpha", "beta", "gamma"):
            wait_named(window, model, 60, "check box")
        wait_named(window, NAME, 10, "push button")
        wait_named(window, "3 Models", 10, "label")
        wide = harness.screenshot(args.shots, "providers-program-models")

        stored = connections(bundle.data)
        assert len(stored) == 1, stored
        assert stored[0]["access"].get("address") == address, stored[0]
        assert stored[0].get("keySlot"), f"no key slot: {stored[0]}"
        secrets = os.path.join(bundle.data, "secrets.dat")
        assert os.path.isfile(secrets), "the key was not sealed in secrets.dat"
        assert stat.S_IMODE(os.stat(secrets).st_mode) & 0o077 == 0, oct(os.stat(secrets).st_mode)
        assert files_holding(bundle.root, KEY.encode()) == [], files_holding(bundle.root, KEY.encode())

        harness.act(named(window, "alpha", "check box"), "Toggle")
        harness.wait_for(lambda: any(m.get("id") == "alpha" and m.get("marked")
                                     for c in connections(bundle.data) for m in c.get("models", [])),
                         20, "alpha marked in the host")
        harness.wait_for(lambda: named(window, "alpha", "check box").getState().contains(pyatspi.STATE_CHECKED),
                         10, "alpha's box checked")
        # A model marked for use completes the wizard's last step.
        wait_named(window, "\u2713 3 Models", 10, "label")
        harness.screenshot(args.shots, "providers-program-models-chosen")

        harness.act(wait_named(window, "Disconnect", 10, "push button"), "Press")
        question = "Disconnect and delete the saved key?"
        wait_named(window, question, 10, "label")
        confirm = harness.wait_for(lambda: harness.first(
            window, lambda a: a is not None and a.getRoleName() == "push button" and a.name == "Disconnect"
            and a.description == question and showing(a)), 10, "the confirm button")
        harness.screenshot(args.shots, "providers-program-confirm")
        harness.act(confirm, "Press")
        wait_named(window, "No connections yet.", 20, "label")
        harness.wait_for(lambda: named(window, NAME, "push button") is None, 10, "the tile gone")
        assert connections(bundle.data) == [], connections(bundle.data)

        desktop.close()
        assert desktop.exit_code(20) == 0
        assert files_holding(bundle.root, KEY.encode()) == [], files_holding(bundle.root, KEY.encode())
        print(f"providers in the program: {wide}")
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
