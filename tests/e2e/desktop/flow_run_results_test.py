"""What a flow run leaves on the canvas, against the real host: after a run of flows/hello.brelkflow
(input.value "Hello flow on Linux" -> output.preview) the Preview node, pressed through the
accessibility tree, shows the value it was shown; in flows/fail.brelkflow a failed shell node's
tooltip, with the pointer resting on it, is its error (on its breakpoint gutter, named by its node, "Breakpoint"); the API node's "Credential" field is named
by its label and its accessible text holds the mask, never the credential. Screenshots of the
canvas after each run and of the tooltip."""

import os
import time

import harness
import pyatspi
from harness import named, wait_named, wait_for

HELLO = """schemaVersion: '0.1'
id: hello
name: Hello
nodes:
  - {id: a, typeId: input.value, ui: {x: 32, y: 32}, parameters: {value: Hello flow on Linux}}
  - {id: b, typeId: output.preview, ui: {x: 352, y: 32}}
connections: [{id: c, fromNode: a, fromPort: value, toNode: b, toPort: value}]
"""

SECRET = "sekrit-token-4711"

FAIL = f"""schemaVersion: '0.1'
id: fail
name: Fail
nodes:
  - id: sh
    typeId: shell.run
    ui: {{x: 32, y: 32}}
    parameters:
      command: sh
      args: "-c\\necho oops >&2; exit 3"
  - id: web
    typeId: api.query
    ui: {{x: 32, y: 240}}
    parameters:
      url: http://127.0.0.1:9/
      credentialRef: {SECRET}
connections: [{{id: c, fromNode: sh, fromPort: stdout, toNode: web, toPort: query}}]
"""


def nodes_named(window, title):
    return harness.find_all(window, lambda a: a.name == title and a.getRoleName() == "push button"
                            and harness.showing(a) and a.childCount > 0)


def open_flow(window, prefix):
    entry = wait_for(lambda: harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                              and a.name.lower().startswith(prefix) and harness.showing(a)),
                     60, f"the flow {prefix} in the rail")[0]
    harness.act(entry, "Press")
    return wait_named(window, "Flow canvas", 30)


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "results-project")
        os.makedirs(os.path.join(project, "flows"))
        for name, text in (("hello", HELLO), ("fail", FAIL)):
            with open(os.path.join(project, "flows", name + ".brelkflow"), "w", encoding="utf-8") as f:
                f.write(text)
        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            # Shell steps run only in a trusted folder.
            harness.act(wait_named(window, "Trust folder", 60, role="push button"), "Press")
            harness.wait_start_up_tab(window)

            # The preview shows what reached it once the run is over.
            canvas = open_flow(window, "hello")
            wait_for(lambda: nodes_named(window, "Preview"), 20, "the Preview node")
            e = harness.extents(canvas)
            pyatspi.Registry.generateMouseEvent(e.x + e.width - 40, e.y + e.height - 40, "abs")
            harness.act(wait_named(window, "Run", role="push button"), "Press")
            wait_for(lambda: all(n.description == "completed" for t in ("Value", "Preview") for n in nodes_named(window, t)),
                     30, "both nodes completed")
            harness.act(nodes_named(window, "Preview")[0], "Press")
            harness.act(wait_named(window, "Node \u00b7 Preview", 10, role="push button"), "Press")
            shown = wait_for(lambda: named(window, "Hello flow on Linux"), 20, "the preview's value in the inspector")
            print(f"preview shows: {shown.name!r} ({shown.getRoleName()})")
            assert named(window, "No output yet.") is None
            harness.screenshot(args.shots, "flow-results-preview")

            # A failed node's tooltip is its error.
            open_flow(window, "fail")
            shell = wait_for(lambda: nodes_named(window, "Run Shell Command"), 20, "the shell node")[0]
            harness.act(wait_named(window, "Run", role="push button"), "Press")
            wait_for(lambda: shell.description == "failed", 30, "the shell node failed")
            s = harness.extents(shell)
            pyatspi.Registry.generateMouseEvent(s.x + s.width // 2 + 20, s.y + s.height // 2, "abs")
            tip = wait_for(lambda: harness.first(window, lambda a: a is not None and a.getRoleName() == "tool tip"
                                                 and harness.showing(a)), 10, "the node's tooltip")
            print(f"tooltip: {tip.name!r}")
            assert tip.name.startswith("Run Shell Command (sh): "), tip.name
            assert "exited with code 3" in tip.name, tip.name
            harness.screenshot(args.shots, "flow-results-failed-tooltip")
            # The breakpoint gutter's own tip.
            gutter = harness.first(shell, lambda a: a is not None and a.getRoleName() == "check box"
                                 and a.name == "Breakpoint \u00b7 Run Shell Command")
            g = harness.extents(gutter)
            pyatspi.Registry.generateMouseEvent(g.x + g.width // 2, g.y + g.height // 2, "abs")
            wait_for(lambda: harness.first(window, lambda a: a is not None and a.getRoleName() == "tool tip"
                                           and a.name == "Breakpoint" and harness.showing(a)), 10, "the gutter's tooltip")

            # The credential field: named by its label, its text only the mask.
            web = wait_for(lambda: nodes_named(window, "API Query"), 20, "the API node")[0]
            harness.act(web, "Press")
            harness.act(wait_named(window, "Node \u00b7 API Query", 10, role="push button"), "Press")
            field = wait_named(window, "Credential", 10, role="text")
            text = field.queryText().getText(0, -1)
            print(f"credential field reads {text!r}")
            assert SECRET not in text and text == "\u2022" * len(SECRET), text
            assert all(SECRET not in (a.name + a.description) for a in harness.find_all(window, lambda a: True))
            harness.screenshot(args.shots, "flow-results-failed")
            time.sleep(0.1)


main()
