"""A command the policy allows, refused by the write sandbox, says why in its row: against the
real host, the real agent under Landlock and the scripted model. The command writes outside the
project; its row shows the shell's "Permission denied" and, under it, that the sandbox kept the
command's writes inside the workspace, naming the path."""

import os

import harness
from harness import showing, wait_named


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root)
        outside = os.path.join(bundle.root, "outside")
        os.makedirs(outside)
        target = os.path.join(outside, "kept-out.txt")
        command = f"touch '{target}'"
        server = harness.ModelServer(args.model_server, [
            harness.MODELS, harness.title_answer("Write outside"),
            harness.shell_call("call-1", command), harness.model_answer("Tried it."),
            harness.model_answer("spare")], bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 1024)
        wait_named(window, "New session", 60)
        host = harness.HostApi(bundle)
        host.command({"action": "policy-save-global", "project": project, "commandPolicy": {
            "schemaVersion": 1, "enabled": True, "writeOutsideWorkspace": "allow",
            "windowsLowIntegrityWriteSandbox": True,
            "commands": [{"pattern": "touch", "action": "allow"}], "paths": [], "hiddenEnv": []}})
        harness.add_scripted_provider(host, project, server, "sk-sandbox-refusal")

        harness.run_allowed_round(window, "Write outside", command, "Tried it.")
        row = harness.command_row(window, command)
        assert row.name == f"Command \u00b7 Error. {command}", row.name
        assert not os.path.exists(target)
        harness.click(row)  # opens the row's output
        note = f"The sandbox kept this command's writes inside the workspace: {target} is outside it."
        shown = harness.wait_for(lambda: harness.first(window, lambda a: note in (a.name or "") and showing(a)),
                                 10, "the sandbox's reason in the row")
        print("reason shown:", shown.name)
        print("row:", harness.screenshot(args.shots, "sandbox-refusal-row-1280"))
        harness.resize_window(desktop.proc.pid, 700, 400)
        harness.wait_for(lambda: harness.first(window, lambda a: note in (a.name or "")), 10, "the reason at 700")
        print("row at 700:", harness.screenshot(args.shots, "sandbox-refusal-row-700"))

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "sandbox-refusal-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
