"""The flow inspector against the real host, through the accessibility tree, over
flows/tools.brelkflow (an API query with a credential, a shell step, a Format Text node).

The API node's "Credential" field is named by its label and holds only its mask, and its value, the one from the file
and one typed on top of it, is held by no element on the bus, hidden ones included: every element
of every application is searched (name, description and text) before and after "Save". The shell
step's "Arguments" and Format Text's "Template" stand outside "Advanced" from the start, and a
field keeps its place while it is edited and when its node is shown again. A text that does not
read as a flow, in "YAML", shows its error with line and column as an alert (under the text, as
the panel's view test measures), and no toast. Screenshots of the inspector and of the error."""

import os
import time

import harness
import pyatspi
from harness import named, named_prefix, wait_named, wait_for

SECRET = "sekrit-token-4711"
TYPED = "pasted9931"

FLOW = f"""schemaVersion: '0.1'
id: tools
name: Tools
nodes:
  - id: web
    typeId: api.query
    ui: {{x: 32, y: 32}}
    parameters:
      url: http://127.0.0.1:9/
      credentialRef: {SECRET}
  - {{id: sh, typeId: shell.run, ui: {{x: 32, y: 260}}, parameters: {{command: echo}}}}
  - {{id: fmt, typeId: text.format, ui: {{x: 420, y: 260}}}}
connections: []
"""

CONTROL_L = 37  # Xvfb's key code
END = 0xFF57


def nodes_named(window, title):
    return harness.find_all(window, lambda a: a.name == title and a.getRoleName() == "push button"
                            and harness.showing(a) and a.childCount > 0)


def inspect(window, title):
    """Selects the node and shows its inspector."""
    node = wait_for(lambda: nodes_named(window, title), 20, f"the {title} node")[0]
    harness.act(node, "Press")
    harness.act(wait_named(window, "Node \u00b7 " + title, 10, role="push button"), "Press")


def everything_on_the_bus():
    """(application, role, name, description, text) of every element of every application on
    the accessibility bus, showing or not."""
    found = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        for acc in [app, *harness.descendants(app)]:
            try:
                text = ""
                try:
                    shown = acc.queryText()
                    text = shown.getText(0, -1)
                except NotImplementedError:
                    pass
                found.append((app.name, acc.getRoleName(), acc.name or "", acc.description or "", text or ""))
            except Exception:
                continue
    return found


def assert_nowhere(values, when):
    elements = everything_on_the_bus()
    print(f"{when}: {len(elements)} elements searched")
    assert len(elements) > 200, elements  # the window's whole tree, not an empty walk
    for element in elements:
        for value in values:
            assert all(value not in part for part in element[2:]), f"{value!r} on the bus {when}: {element}"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "inspector-project")
        path = os.path.join(project, "flows", "tools.brelkflow")
        harness.write_file(project, os.path.join("flows", "tools.brelkflow"), FLOW)
        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            harness.wait_start_up_tab(window)
            entry = wait_for(lambda: harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                                      and a.name.lower().startswith("tools") and harness.showing(a)),
                             60, "the flow in the rail")[0]
            harness.act(entry, "Press")
            wait_named(window, "Flow canvas", 30)

            # The credential: a password box holding only its mask; the value nowhere on the bus.
            inspect(window, "API Query")
            field = wait_for(lambda: harness.first(window, lambda a: a is not None and a.name == "Credential"
                                                   and a.getRoleName() != "label" and harness.showing(a)),
                             10, "the credential field")
            print(f"credential field: role {field.getRoleName()!r}, text {field.queryText().getText(0, -1)!r}")
            assert field.getRoleName() == "text", field.getRoleName()
            assert field.queryText().getText(0, -1) == "\u2022" * len(SECRET)
            assert_nowhere([SECRET], "as loaded")
            harness.act(field, "SetFocus")
            wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the credential")
            pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_PRESS)
            harness.key(END)
            pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_RELEASE)
            pyatspi.Registry.generateKeyboardEvent(0, TYPED, pyatspi.KEY_STRING)
            wait_for(lambda: field.queryText().getText(0, -1) == "\u2022" * (len(SECRET) + len(TYPED)), 10,
                     "the typed characters as dots")
            assert_nowhere([SECRET, TYPED], "typed")
            harness.act(wait_named(window, "Save", role="push button"), "Press")
            wait_for(lambda: SECRET + TYPED in read(path), 20, "the credential saved")
            assert_nowhere([SECRET, TYPED], "after Save")

            # The shell step's arguments and the template stand outside Advanced from the start.
            inspect(window, "Run Shell Command")
            arguments = wait_named(window, "Arguments", 10, role="text")
            assert named(window, "Advanced") is not None
            before = harness.extents(arguments)
            harness.act(arguments, "SetFocus")
            wait_for(lambda: arguments.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the arguments")
            pyatspi.Registry.generateKeyboardEvent(0, "hello", pyatspi.KEY_STRING)
            wait_for(lambda: arguments.queryText().getText(0, -1) == "hello", 5, "the arguments typed")
            after = harness.extents(arguments)
            assert (after.x, after.y) == (before.x, before.y), ((before.x, before.y), (after.x, after.y))
            harness.screenshot(args.shots, "flow-inspector-shell")
            inspect(window, "Format Text")
            template = wait_named(window, "Template", 10, role="text")
            assert harness.showing(template)
            harness.screenshot(args.shots, "flow-inspector-format-text")
            # Back on the shell step: its arguments where they were, with their text.
            inspect(window, "Run Shell Command")
            again = wait_named(window, "Arguments", 10, role="text")
            assert again.queryText().getText(0, -1) == "hello"
            shown = harness.extents(again)
            assert (shown.x, shown.y) == (before.x, before.y), ((before.x, before.y), (shown.x, shown.y))

            # A text that is no flow: its error, with line and column, under the text.
            harness.act(wait_named(window, "YAML", role="push button"), "Press")
            text = wait_named(window, "Flow text", 10)
            harness.act(text, "SetFocus")
            wait_for(lambda: text.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the text")
            pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_PRESS)
            harness.key(END)
            pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_RELEASE)
            pyatspi.Registry.generateKeyboardEvent(0, "variables: 3", pyatspi.KEY_STRING)
            wait_for(lambda: text.queryText().getText(0, -1).rstrip("\u2029\n").endswith("variables: 3"), 5,
                     "the broken line typed")
            lines = text.queryText().getText(0, -1).replace("\u2029", "\n").rstrip("\n").split("\n")
            line = len(lines)
            harness.act(wait_named(window, "Canvas", role="push button"), "Press")
            error = wait_for(lambda: named_prefix(window, f"Line {line}, column 12: ", role="alert"), 10,
                             "the error with its place")
            print(f"error: {error.name!r}")
            assert "'variables' must be a mapping." in error.name, error.name
            assert named_prefix(window, "Flow format error: ") is None  # no toast
            harness.screenshot(args.shots, "flow-inspector-text-error")
            # Mended, the error goes and the canvas comes back.
            harness.key(0xFF08, len("3"))  # BackSpace
            pyatspi.Registry.generateKeyboardEvent(0, "{}", pyatspi.KEY_STRING)
            wait_for(lambda: not harness.showing(error), 10, "the error gone once the text is edited")
            harness.act(wait_named(window, "Canvas", role="push button"), "Press")
            wait_for(lambda: nodes_named(window, "Format Text"), 10, "the canvas again")
            time.sleep(0.1)


main()
