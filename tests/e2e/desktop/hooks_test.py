"""Hooks against the real host, with one custom provider connection "home" whose model "m" is
marked: "New hook" in the rail's Hooks section opens the editor with "m" chosen; switching the
target to "Flow" shows the flow picker instead of the agent's fields and back again keeps them; a
hook "Reviewer" with the message "check it" saved there closes the tab, and the host lists it
(agent, model m, "read_only", 3 iterations, enabled). Its rail row shows; opening it, setting
the source model filter "deepseek" and saving again changes the host's hook and the row reads
"deepseek → m". "Pause" in the row's menu makes the host hold it disabled and the row read
"Paused"; "Delete" removes it from the host. Screenshots of the new editor with its permission
list open, of the flow target, and of the rail with a filtered and a paused hook."""

import os

import harness
from harness import click, named, type_into, wait_named

FLOW = """schemaVersion: '0.1'
id: review
name: Review
nodes:
  - {id: a, typeId: input.value, ui: {x: 5, y: 5}}
connections: []
"""

DOWN = 0xFF54
UP = 0xFF52
RETURN = 0xFF0D
ESCAPE = 0xFF1B


def hooks_of(host, project):
    view = host.command({"project": project, "action": "list"}).get("view") or {}
    return view.get("hooks") or []


def hook_named(host, project, name):
    return next((h for h in hooks_of(host, project) if h.get("name") == name), None)


def connect_provider(host, project, server):
    """A custom connection "home" on the scripted model server with the model "m" marked."""
    saved = host.command({"project": project, "action": "provider-save", "secret": "sk-hooks-e2e",
                          "access": {"preset": "custom", "name": "home", "address": server.url + "/v1",
                                     "allowHttp": True}})
    assert saved.get("id"), saved
    host.command({"project": project, "action": "provider-add-model", "connection": saved["id"], "text": "m"})
    return saved["id"]


def choose(app, combo, sym, entry):
    """Opens a drop-down list with the pointer, waits for its entry `entry` and moves there
    with one key."""
    click(combo)
    wait_named(app, entry, 10, role="list item")
    harness.key(sym)
    harness.key(RETURN)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    models = {"status": 200, "body": {"data": [{"id": "m"}]}}
    server = harness.ModelServer(args.model_server, [models] * 4, bundle.root)
    try:
        project = os.path.join(bundle.root, "hook-project")
        os.makedirs(os.path.join(project, "flows"))
        with open(os.path.join(project, "flows", "review.brelkflow"), "w", encoding="utf-8") as f:
            f.write(FLOW)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        wait_named(window, "Hooks", 60)
        harness.wait_start_up_tab(window)
        # The host stores hooks only for a trusted folder.
        harness.act(wait_named(window, "Trust folder", 30, role="push button"), "Press")
        harness.wait_for(lambda: named(window, "Trust folder") is None, 20, "the folder trusted")
        host = harness.HostApi(bundle)
        connection = connect_provider(host, project, server)
        print(f"connection: {connection}")

        # A new hook: the marked model is chosen, the rest as for any new hook.
        harness.act(wait_named(window, "New hook", role="push button"), "Press")
        wait_named(window, "Close tab \u00b7 New hook", 20)
        model = wait_named(window, "Agent model", role="combo box")
        harness.wait_for(lambda: model.description == "m \u00b7 home", 20, "the model m chosen")
        effort = wait_named(window, "Reasoning effort", role="combo box")
        assert effort.description == "Default", effort.description
        target = wait_named(window, "What to run", role="combo box")
        assert target.description == "Agent", target.description
        permissions = wait_named(window, "Permissions", role="combo box")
        assert permissions.description == "Read-only (no writes, no prompts)", permissions.description
        iterations = wait_named(window, "Max iterations per user request", role="text")
        assert iterations.queryText().getText(0, -1) == "3"
        type_into(wait_named(window, "Name", role="text"), "Reviewer")
        type_into(wait_named(window, "Message to send on each run", role="text"), "check it")

        click(permissions)
        wait_named(desktop.app, "Autonomous (no prompts, protected rules blocked)", 10, role="list item")
        shot = harness.screenshot(args.shots, "hooks-editor-new-full")
        harness.crop(shot, window, "hooks-editor-new", args.shots)
        harness.key(ESCAPE)
        harness.wait_for(lambda: named(desktop.app, "Autonomous (no prompts, protected rules blocked)") is None, 10,
                         "the permission list closed")
        assert permissions.description == "Read-only (no writes, no prompts)", permissions.description

        # The flow target swaps the agent's fields for the flow picker; back, they are kept.
        choose(desktop.app, target, DOWN, "Flow")
        flow = wait_named(window, "Flow", 10, role="combo box")
        harness.wait_for(lambda: named(window, "Agent model", role="combo box") is None, 10, "the agent fields hidden")
        wait_named(window, "Edit flow", role="push button")
        choose(desktop.app, flow, DOWN, "flows/review.brelkflow")
        harness.wait_for(lambda: flow.description == "flows/review.brelkflow", 10, "the flow chosen")
        shot = harness.screenshot(args.shots, "hooks-editor-flow-full")
        harness.crop(shot, window, "hooks-editor-flow", args.shots)
        choose(desktop.app, target, UP, "Agent")
        harness.wait_for(lambda: target.description == "Agent", 10, "the agent target again")
        prompt = wait_named(window, "Message to send on each run", 10, role="text")
        assert prompt.queryText().getText(0, -1) == "check it"

        harness.act(wait_named(window, "Save", role="push button"), "Press")
        harness.wait_for(lambda: named(window, "Close tab \u00b7 New hook") is None, 20, "the editor closed")
        hook = harness.wait_for(lambda: hook_named(host, project, "Reviewer"), 10, "the hook on the host")
        assert hook["targetKind"] == "agent" and hook["model"]["model"] == "m", hook
        assert hook["model"].get("connection") == connection, hook
        assert hook["permissionMode"] == "read_only" and hook["maxIterations"] == 3 and hook["enabled"], hook
        assert hook["prompt"] == "check it" and not hook.get("flowPath"), hook
        print(f"host hook: {hook['id']} {hook['targetKind']} {hook['model']['model']} {hook['permissionMode']}")

        # Edit it from its row: a source model filter.
        row = wait_named(window, "Reviewer", role="push button")
        harness.wait_for(lambda: row.description == "m", 20, "the row's summary")
        harness.act(row, "Press")
        wait_named(window, "Close tab \u00b7 Hook settings", 20)
        name = wait_named(window, "Name", role="text")
        assert name.queryText().getText(0, -1) == "Reviewer"
        type_into(wait_named(window, "Source model filter (optional)", role="text"), "deepseek")
        harness.act(wait_named(window, "Save", role="push button"), "Press")
        harness.wait_for(lambda: named(window, "Close tab \u00b7 Hook settings") is None, 20, "the editor closed")
        harness.wait_for(lambda: (hook_named(host, project, "Reviewer") or {}).get("modelFilter") == "deepseek",
                         10, "the filter on the host")
        assert len(hooks_of(host, project)) == 1, hooks_of(host, project)
        harness.wait_for(lambda: row.description == "deepseek \u2192 m", 20, "the filter on the row")
        print(f"row: {row.description!r}")

        # A second hook of the host's own, then "Pause" on the first.
        audit = {"project": project, "name": "Audit", "targetKind": "agent", "prompt": "audit it",
                 "modelFilter": "gpt", "enabled": True,
                 "model": {"provider": "home", "model": "m", "connection": connection}}
        host.command({"project": project, "action": "hook-save", "hook": audit})
        wait_named(window, "Audit", 20, role="push button")

        def menus():
            return harness.find_all(window, lambda a: a.getRoleName() == "push button" and a.name == "Hook actions"
                                    and harness.showing(a))
        harness.wait_for(lambda: len(menus()) == 2, 10, "two hook rows")
        click(menus()[1])
        click(wait_named(window, "Pause", 10, role="menu item"))
        harness.wait_for(lambda: (hook_named(host, project, "Reviewer") or {}).get("enabled") is False, 10,
                         "the hook paused on the host")
        # The rows below moved: Audit sorts first.
        harness.wait_for(lambda: (named(window, "Reviewer", role="push button") or row).description == "Paused", 20,
                         "the row paused")
        print(f"row: {named(window, 'Reviewer', role='push button').description!r}")
        shot = harness.screenshot(args.shots, "hooks-rail-full")
        harness.crop(shot, window, "hooks-rail", args.shots)

        # "Delete" on the paused one.
        click(menus()[1])
        click(wait_named(window, "Delete", 10, role="menu item"))
        harness.wait_for(lambda: hook_named(host, project, "Reviewer") is None, 10, "the hook gone from the host")
        harness.wait_for(lambda: named(window, "Reviewer", role="push button") is None, 20, "the row gone")
        assert [h["name"] for h in hooks_of(host, project)] == ["Audit"]

        desktop.close()
        assert desktop.exit_code(10) == 0
    finally:
        if desktop:
            desktop.stop()
        server.stop()
        bundle.remove()


main()
