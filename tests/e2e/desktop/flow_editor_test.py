"""The flow editor against the real host, over flows/hello.brelkflow (input.value -> output.preview):
the rail opens the flow; "Run" turns each node "completed", fills "Log (N)" and the run summary
reads "succeeded"; "+ Node" with "format" and Enter adds a "Format Text" node and shows its
inspector; a wire dragged from the value's output to its first input, its "Optional inputs" toggle
and "Save" put `typeId: text.format`, the wire and the parameter in the file, and
the host's "flow-validate" of it answers without error; a second run completes all three nodes.
An external edit while dirty shows the disk conflict and "Reload from disk" drops the unsaved
node; a broken text in "YAML" followed by "Canvas" shows "Flow format error: ". The agent pane
shows the flow's session, which gets no tab or rail entry of its own; two nodes added from the
toolbar do not cover each other. Screenshots of each step."""

import os
import time

import harness
import pyatspi
from harness import named, named_prefix, wait_named, wait_for

FLOW = """schemaVersion: '0.1'
id: hello
name: Hello
nodes:
  - {id: a, typeId: input.value, ui: {x: 32, y: 32}, parameters: {value: world}}
  - {id: b, typeId: output.preview, ui: {x: 352, y: 32}}
connections: [{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value}]
"""

RETURN = 0xFF0D


def key(sym):
    """Presses and releases a key by its key symbol."""
    pyatspi.Registry.generateKeyboardEvent(sym, None, pyatspi.KEY_SYM)
    time.sleep(0.1)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def nodes_named(window, title):
    return harness.find_all(window, lambda a: a.name == title and a.getRoleName() == "push button"
                            and harness.showing(a) and a.childCount > 0)


def connector(node, title):
    return harness.first(node, lambda a: a is not None and a.name == title
                                  and a.getRoleName() == "push button")


def drag(start, end):
    """Drags with the left button through a few points, as a hand would."""
    pyatspi.Registry.generateMouseEvent(start[0], start[1], "abs")
    time.sleep(0.1)
    pyatspi.Registry.generateMouseEvent(start[0], start[1], "b1p")
    time.sleep(0.1)
    for step in range(1, 6):
        x = start[0] + (end[0] - start[0]) * step // 5
        y = start[1] + (end[1] - start[1]) * step // 5
        pyatspi.Registry.generateMouseEvent(x, y, "abs")
        time.sleep(0.05)
    pyatspi.Registry.generateMouseEvent(end[0], end[1], "b1r")


def type_text(field, text):
    harness.act(field, "SetFocus")
    wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, f"focus in {field.name!r}")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def quick_add(window, search, shots, shot_name=None):
    """"+ Node", the search typed, Enter."""
    harness.act(wait_named(window, "+ Node", role="push button"), "Press")
    box = wait_named(window, "Search nodes to add\u2026", role="text")
    wait_for(lambda: box.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the quick-add search")
    pyatspi.Registry.generateKeyboardEvent(0, search, pyatspi.KEY_STRING)
    wait_for(lambda: box.queryText().getText(0, -1) == search, 5, f"{search!r} typed")
    if shot_name:
        harness.screenshot(shots, shot_name)
    key(RETURN)
    wait_for(lambda: named(window, "Search nodes to add\u2026") is None, 10, "quick-add closed")


def tab_titles(window):
    return sorted(a.name[len("Close tab \u00b7 "):] for a in harness.find_all(
        window, lambda a: a.name.startswith("Close tab \u00b7 ") and harness.showing(a)))


def statuses(window, titles):
    return {title: [n.description for n in nodes_named(window, title)] for title in titles}


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "flow-project")
        os.makedirs(os.path.join(project, "flows"))
        path = os.path.join(project, "flows", "hello.brelkflow")
        with open(path, "w", encoding="utf-8") as f:
            f.write(FLOW)
        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            # Without open tabs the shell starts a new session of its own.
            wait_for(lambda: tab_titles(window) == ["Session"], 60, "the start-up session's tab")
            # Open the flow from the rail.
            entry = wait_for(lambda: harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                                      and a.name.lower().startswith("hello") and harness.showing(a)),
                             60, "the flow in the rail")[0]
            print(f"rail entry: {entry.name!r}")
            harness.act(entry, "Press")
            canvas = wait_named(window, "Flow canvas", 30)
            value = wait_for(lambda: nodes_named(window, "Value"), 20, "the Value node")[0]
            wait_for(lambda: nodes_named(window, "Preview"), 20, "the Preview node")
            # Pointer over the window: typed keys go to it.
            e = harness.extents(canvas)
            pyatspi.Registry.generateMouseEvent(e.x + e.width - 40, e.y + e.height - 40, "abs")

            # Run: each node completes, the log fills, the summary reads "succeeded".
            harness.act(wait_named(window, "Run", role="push button"), "Press")
            wait_for(lambda: all(s == ["completed"] for s in statuses(window, ["Value", "Preview"]).values()),
                     30, "both nodes completed")
            summary = wait_for(lambda: harness.find_all(window, lambda a: a.name == "run summary"
                                                        and a.description.startswith("succeeded")), 20,
                               "a succeeded run summary")[0]
            log_tab = wait_for(lambda: named_prefix(window, "Log (", role="push button"), 20, "the log tab counting")
            print(f"run: {summary.description!r}, {log_tab.name!r}")
            assert log_tab.name != "Log (0)", log_tab.name
            harness.screenshot(args.shots, "flow-editor-run")

            # Quick-add a Format Text node: it shows and is inspected.
            quick_add(window, "format", args.shots, "flow-editor-quick-add")
            formatter = wait_for(lambda: nodes_named(window, "Format Text"), 10, "the Format Text node")[0]
            wait_named(window, "Node \u00b7 Format Text", 10, role="push button")

            # Wire the value's output to the formatter's first input.
            out = connector(value, "value")
            into = connector(formatter, "in1")
            assert out and into, (out, into)
            o, i = harness.extents(out), harness.extents(into)
            drag((o.x + o.width - 1, o.y + o.height // 2), (i.x + 1, i.y + i.height // 2))

            # A parameter of the inspected node: its toggle.
            harness.act(wait_named(window, "Node \u00b7 Format Text", 10, role="push button"), "Press")
            optional = wait_named(window, "Optional inputs (tolerate skipped/empty)", 10, role="check box")
            harness.click(optional)
            harness.screenshot(args.shots, "flow-editor-inspector")

            # Save: the file holds the node, the wire and the template; the host finds no error in it.
            before = read(path)
            harness.act(wait_named(window, "Save", role="push button"), "Press")
            wait_for(lambda: read(path) != before, 10, "the flow written")
            saved = read(path)
            print(saved)
            assert "typeId: text.format" in saved, saved
            assert "optionalInputs: \"true\"" in saved or "optionalInputs: 'true'" in saved \
                or "optionalInputs: true" in saved, saved
            assert "toPort: in1" in saved, saved
            reply = harness.HostApi(bundle).command({"project": project, "action": "flow-validate", "flowPath": path})
            errors = [v for v in reply.get("validation") or [] if v.get("severity") == "error"]
            assert not errors, errors

            # Run again: all three complete.
            harness.act(wait_named(window, "Run", role="push button"), "Press")
            wait_for(lambda: all(s == ["completed"] for s in
                                 statuses(window, ["Value", "Format Text", "Preview"]).values()),
                     30, "all three nodes completed")
            harness.screenshot(args.shots, "flow-editor-run-again")

            # An unsaved node, then an edit on disk: the conflict; reloading drops the node.
            quick_add(window, "format", args.shots)
            # Two of a kind are numbered in the canvas's order, as the run log names them.
            wait_for(lambda: nodes_named(window, "Format Text 2"), 10, "a second Format Text node")
            first, second = (harness.extents(nodes_named(window, n)[0]) for n in ("Format Text 1", "Format Text 2"))
            assert not nodes_named(window, "Format Text")
            assert first.x + first.width <= second.x or second.x + second.width <= first.x \
                or first.y + first.height <= second.y or second.y + second.height <= first.y, \
                f"the second node covers the first: {(first.x, first.y)} {(second.x, second.y)}"
            with open(path, "a", encoding="utf-8") as f:
                f.write("# edited elsewhere\n")
            toast = wait_named(window, "The flow file changed on disk while you have unsaved edits.", 20)
            harness.screenshot(args.shots, "flow-editor-disk-conflict")
            harness.act(wait_named(window, "Reload from disk", role="push button"), "Press")
            wait_for(lambda: len(nodes_named(window, "Format Text")) == 1, 10, "the unsaved node dropped")
            wait_for(lambda: not harness.showing(toast), 10, "the conflict gone")

            # A broken text: back on the canvas the format error shows.
            harness.act(wait_named(window, "YAML", role="push button"), "Press")
            text = wait_named(window, "Flow text", 10)
            harness.screenshot(args.shots, "flow-editor-text")
            type_text(text, "{ broken")
            wait_for(lambda: text.queryText().getText(0, -1).startswith("{ broken"), 5, "the broken text typed")
            harness.act(wait_named(window, "Canvas", role="push button"), "Press")
            fault = wait_for(lambda: named_prefix(window, "Flow format error: "), 10, "the format error")
            print(f"fault: {fault.name!r}")
            harness.screenshot(args.shots, "flow-editor-format-error")

            # The agent pane shows the flow's session.
            harness.act(wait_named(window, "Agent", role="push button"), "Press")
            wait_named(window, "Clear session", 10, role="push button")
            wait_for(lambda: harness.first(window, lambda a: a is not None and a.getRoleName() == "text"
                                                     and harness.showing(a) and a.name == "Describe the task\u2026"), 30,
                     "the session's composer in the agent pane")
            harness.screenshot(args.shots, "flow-editor-agent")
            # The flow's session lives in its pane only: no tab and no rail entry of its own.
            sessions = harness.HostApi(bundle).command({"project": project, "action": "list"})["view"]["sessions"]
            flow_sessions = [s for s in sessions if s.get("flowPath")]
            assert len(flow_sessions) == 1, sessions
            assert tab_titles(window) == ["Session", "hello.brelkflow"], tab_titles(window)
            # Named by the session's title, the flow's file name: only the flow's own tab is.
            titled = [a.name for a in harness.find_all(window, lambda a: harness.showing(a)
                                                        and a.getRoleName() == "push button"
                                                        and a.name.startswith("hello.brelkflow"))]
            assert len(titled) == 1, titled

            desktop.close()
            assert desktop.exit_code(10) == 0


main()
