"""Routines against the real host: "New routine" in the rail's Routines section opens the editor;
a flow routine "Every5" on the custom schedule "5s" saved there closes the tab; the host lists the
timer routine and runs its flow within 20 s; the rail row shows the next run, and "Pause" in its
menu makes the host hold it disabled and the row read "Paused". Screenshots of the new editor,
the flow routine before saving, and the rail with the running and the paused row."""

import http.client
import json
import os
import socket
import subprocess
import time

import harness
from harness import click, crop, extents, named, showing, wait_named
import pyatspi

FLOW = """schemaVersion: '0.1'
id: hello
name: Hello
nodes:
  - {id: a, typeId: input.value, ui: {x: 5, y: 5}}
  - {id: b, typeId: output.preview, ui: {x: 300, y: 5}}
connections: [{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value}]
"""

DOWN = 0xFF54
RETURN = 0xFF0D
END = 0xFF57
BACKSPACE = 0xFF08


def key(sym, times=1):
    for _ in range(times):
        pyatspi.Registry.generateKeyboardEvent(sym, None, pyatspi.KEY_SYM)
        time.sleep(0.1)


def type_into(field, text):
    """Replaces the text of a field with `text`."""
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, f"focus in {field.name!r}")
    key(END)
    key(BACKSPACE, len(field.queryText().getText(0, -1)))
    harness.wait_for(lambda: field.queryText().getText(0, -1) == "", 5, f"{field.name!r} emptied")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: field.queryText().getText(0, -1) == text, 5, f"{text!r} typed")


def choose(combo, downs):
    """Opens a drop-down list with the pointer and picks the entry `downs` below the highlighted one."""
    click(combo)
    time.sleep(0.3)
    key(DOWN, downs)
    key(RETURN)


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost")
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.path)


def host_command(bundle, body):
    """One POST /command to the host the desktop started, as the desktop sends it."""
    with open(os.path.join(bundle.data, "host.json"), encoding="utf-8") as f:
        info = json.load(f)
    address = info["address"]
    if "/" not in address:
        address = os.path.join(os.environ["XDG_RUNTIME_DIR"], "brelk-tov", address)
    connection = UnixConnection(address)
    connection.request("POST", "/command", json.dumps(body).encode(),
                       {"Authorization": "Bearer " + info["token"], "Content-Type": "application/json"})
    reply = json.loads(connection.getresponse().read())
    connection.close()
    return reply


def routines_of(bundle, project):
    view = host_command(bundle, {"project": project, "action": "list"}).get("view") or {}
    return [t for t in view.get("triggers") or [] if t.get("kind") in ("timer", "round_completed")]


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "routine-project")
        os.makedirs(os.path.join(project, "flows"))
        with open(os.path.join(project, "flows", "hello.brelkflow"), "w", encoding="utf-8") as f:
            f.write(FLOW)
        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            wait_named(window, "Routines", 60)
            # Routines fire only in a trusted folder.
            harness.act(wait_named(window, "Trust folder", 30, role="push button"), "Press")
            harness.wait_for(lambda: named(window, "Trust folder") is None, 20, "the folder trusted")

            harness.act(wait_named(window, "New routine", role="push button"), "Press")
            wait_named(window, "Close tab \u00b7 New routine", 20)
            name = wait_named(window, "Name", role="text")
            preview = harness.wait_for(lambda: harness.first(
                window, lambda a: a is not None and a.name.startswith("Next run (host time): ") and showing(a)),
                10, "the next-run preview")
            print(f"preview: {preview.name!r}")
            shot = harness.screenshot(args.shots, "routines-editor-new-full")
            crop(shot, window, "routines-editor-new", args.shots)

            type_into(name, "Every5")
            choose(wait_named(window, "What to run", role="combo box"), 1)
            flow = wait_named(window, "Flow", role="combo box")
            choose(flow, 1)
            harness.wait_for(lambda: flow.description == "flows/hello.brelkflow", 10, "the flow chosen")
            choose(wait_named(window, "Schedule", role="combo box"), 3)
            type_into(wait_named(window, "Custom expression", role="text"), "5s")
            shot = harness.screenshot(args.shots, "routines-editor-flow-full")
            crop(shot, window, "routines-editor-flow", args.shots)

            harness.act(wait_named(window, "Save", role="push button"), "Press")
            harness.wait_for(lambda: named(window, "Close tab \u00b7 New routine") is None, 20, "the editor closed")

            routine = harness.wait_for(lambda: next((r for r in routines_of(bundle, project)
                                                     if r.get("name") == "Every5"), None), 10, "the routine on the host")
            assert routine["kind"] == "timer" and routine["spec"] == "5s" and routine["targetKind"] == "flow", routine
            print(f"host routine: {routine['id']} {routine['kind']} {routine['spec']} {routine['targetKind']}")

            def fired():
                reply = host_command(bundle, {"project": project, "action": "flow-recent", "limit": 20})
                return next((r for r in reply.get("flowRuns") or [] if r.get("triggerId") == routine["id"]), None)
            run = harness.wait_for(fired, 20, "a run of the routine")
            print(f"run by the routine: {run['runId']} {run['state']}")

            row = wait_named(window, "Every5", role="push button")
            harness.wait_for(lambda: row.description.startswith("Next: "), 20, "the next run on the row")
            print(f"row: {row.description!r}")
            shot = harness.screenshot(args.shots, "routines-rail-next-full")

            click(wait_named(window, "Routine actions", role="push button"))
            click(wait_named(window, "Pause", 10, role="menu item"))
            harness.wait_for(lambda: any(r["id"] == routine["id"] and r.get("enabled") is False
                                         for r in routines_of(bundle, project)), 10, "the routine paused on the host")
            harness.wait_for(lambda: row.description.startswith("Paused"), 20, "the row paused")
            print(f"row: {row.description!r}")
            shot = harness.screenshot(args.shots, "routines-rail-paused-full")
            crop(shot, window, "routines-rail-paused", args.shots)

            desktop.close()
            assert desktop.exit_code(10) == 0


main()
