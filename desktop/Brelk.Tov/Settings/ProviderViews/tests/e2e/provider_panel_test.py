"""The providers panel against a real host, the real agent and a scripted model server, driven
through the accessibility tree.

provider_panel_test.py <brelk-tov-provider-host-view> <shots folder>

The tool shows the panel and says the model server's address and the host's folders on standard
output. A person picks "Custom OpenAI-compatible endpoint…", types a name, the
server's address and a key, and verifies: the models step lists the server's models and the
connections card a tile with the name. The host stores the address and a key slot; the key lies
only sealed in its secret file (owner-only), in clear in no file and no output of either program.
Ticking a model marks it in the host; disconnecting asks first, then removes the tile."""

import json
import os
import queue
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "..",
                                "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402

KEY = "sk-e2e-7f3a9c1d5b"
NAME = "home-server"


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def find_showing(root, role, name):
    return next((a for a in harness.find_all(root, lambda a: a.getRoleName() == role and a.name == name)
                 if showing(a)), None)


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
    program, shots = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=environment, start_new_session=True)
    lines = queue.Queue()
    seen = []
    errors = []

    def read(stream, into):
        for line in stream:
            into.put(line.rstrip("\n")) if into is not None else errors.append(line)

    threading.Thread(target=read, args=(proc.stdout, lines), daemon=True).start()
    threading.Thread(target=read, args=(proc.stderr, None), daemon=True).start()

    def said(prefix, secs=30):
        def look():
            while not lines.empty():
                seen.append(lines.get())
            return next((line for line in seen if line.startswith(prefix)), None)
        return harness.wait_for(look, secs, f"a line {prefix!r} (seen {seen})")

    try:
        server = said("server ").split(" ", 1)[1]
        data = said("data ").split(" ", 1)[1]
        root = said("root ").split(" ", 1)[1]

        desk = pyatspi.Registry.getDesktop(0)
        app = harness.wait_for(lambda: next((a for a in desk if a is not None and a.get_process_id() == proc.pid
                                             and a.childCount), None), 30, "the providers window")
        harness.wait_for(lambda: find_showing(app, "label", "No connections yet."), 20, "the empty connections card")
        custom = harness.wait_for(lambda: find_showing(app, "push button", "Custom OpenAI-compatible endpoint…"),
                                  30, "the custom endpoint in the catalogue")
        catalogue = harness.screenshot(shots, "providers-e2e-catalogue")
        harness.act(custom, "Press")

        name = harness.wait_for(lambda: find_showing(app, "text", "Name"), 10, "the Name box")
        type_into(name, NAME)
        harness.wait_for(lambda: text_of(name) == NAME, 10, "the typed name")
        address = find_showing(app, "text", "Address")
        type_into(address, server)
        harness.wait_for(lambda: text_of(address) == server, 10, "the typed address")
        key = find_showing(app, "text", "API key (optional)")
        assert key is not None, "no key box"
        type_into(key, KEY)
        harness.wait_for(lambda: len(text_of(key)) == len(KEY), 10, "the typed key")
        assert KEY not in text_of(key), "the key box reads out the key"
        assert KEY not in (key.name or "") + (key.description or ""), "the key box is named by the key"
        access = harness.screenshot(shots, "providers-e2e-access")

        harness.act(find_showing(app, "push button", "Verify and connect"), "Press")
        for model in ("alpha", "beta", "gamma"):
            harness.wait_for(lambda: find_showing(app, "check box", model), 30, f"the model {model}")
        tile = harness.wait_for(lambda: find_showing(app, "push button", NAME), 10, "the connection's tile")
        assert find_showing(app, "label", "3 Models"), "no models step"
        models = harness.screenshot(shots, "providers-e2e-models")

        stored = connections(data)
        assert len(stored) == 1, stored
        assert stored[0]["access"].get("address") == server, stored[0]
        assert stored[0].get("keySlot"), f"no key slot: {stored[0]}"
        secrets = os.path.join(data, "secrets.dat")
        assert os.path.isfile(secrets), "the key was not sealed in secrets.dat"
        assert stat.S_IMODE(os.stat(secrets).st_mode) & 0o077 == 0, oct(os.stat(secrets).st_mode)
        assert files_holding(root, KEY.encode()) == [], "the key lies in clear in " + str(files_holding(root, KEY.encode()))

        alpha = find_showing(app, "check box", "alpha")
        harness.act(alpha, "Toggle")
        harness.wait_for(lambda: any(m.get("id") == "alpha" and m.get("marked")
                                     for c in connections(data) for m in c.get("models", [])),
                         20, "alpha marked in the host")
        harness.wait_for(lambda: find_showing(app, "check box", "alpha").getState().contains(pyatspi.STATE_CHECKED),
                         10, "alpha's box checked")
        assert not find_showing(app, "check box", "beta").getState().contains(pyatspi.STATE_CHECKED)

        harness.act(find_showing(app, "push button", "Disconnect"), "Press")
        question = "Disconnect and delete the saved key?"
        harness.wait_for(lambda: find_showing(app, "label", question), 10, "the disconnect question")
        confirm = harness.wait_for(lambda: next(
            (a for a in harness.find_all(app, lambda a: a.getRoleName() == "push button" and a.name == "Disconnect"
                                         and a.description == question) if showing(a)), None), 10, "the confirm button")
        asking = harness.screenshot(shots, "providers-e2e-confirm")
        harness.act(confirm, "Press")
        harness.wait_for(lambda: find_showing(app, "label", "No connections yet."), 20, "No connections yet.")
        harness.wait_for(lambda: find_showing(app, "push button", NAME) is None, 10, "the tile gone")
        assert connections(data) == [], connections(data)

        harness.close_window(proc.pid)
        assert proc.wait(30) == 0, f"the tool should end with 0: {''.join(errors)[-4000:]}"
        output = "\n".join(seen) + "".join(errors)
        assert KEY not in output, "the key reached the tool's output"
        assert files_holding(root, KEY.encode()) == [], "the key lies in clear after the run"
        print(f"providers panel on a real host: {catalogue}, {access}, {models}, {asking}; tile {tile.name}")
    finally:
        if proc.poll() is None:
            proc.terminate()
            proc.wait(10)


main()
