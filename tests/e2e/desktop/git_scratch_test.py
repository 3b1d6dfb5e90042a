"""Cleaning scratch keeps a live session working, against the real host, the real agent and the
scripted model: a session's command writes into its temporary folder (scratch/temp, which a
sandboxed session's TMPDIR names); "Clean all
inactive scratch" in the Git tab's disk view cleans the scratch area but keeps that folder; the
session's next command writes there again and succeeds."""

import glob
import os

import harness
from harness import showing, wait_named

FIRST = 'echo one > "$BRELK_SCRATCH/temp/one.txt"; echo notes > "$BRELK_SCRATCH/notes.txt"'
SECOND = 'echo two > "$BRELK_SCRATCH/temp/two.txt"; cat "$BRELK_SCRATCH/temp/two.txt"'


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root)
        server = harness.ModelServer(args.model_server, [
            harness.MODELS, harness.title_answer("Write one"),
            harness.shell_call("call-1", FIRST), harness.model_answer("Wrote one."),
            harness.shell_call("call-2", SECOND), harness.model_answer("Wrote two."),
            harness.model_answer("spare")], bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 1024)
        wait_named(window, "New session", 60)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-git-scratch")

        first = harness.run_allowed_round(window, "Write one", FIRST, "Wrote one.")
        assert first == f"Command \u00b7 Succeeded. {FIRST}", first
        temps = glob.glob(os.path.join(bundle.data, "**", "scratch", "temp"), recursive=True)
        assert len(temps) == 1, temps
        temp = temps[0]
        notes = os.path.join(os.path.dirname(temp), "notes.txt")
        assert os.path.isfile(notes)

        # The round is over: the session is idle, and its scratch is cleaned from the Git tab.
        harness.act(wait_named(window, "Git", 10, "push button"), "Press")
        harness.act(wait_named(window, "Cleanup \u2192", 60, "push button"), "Press")
        harness.act(wait_named(window, "Clean all inactive scratch", 30, "push button"), "Press")
        harness.wait_for(lambda: not os.path.exists(notes), 30, "the scratch cleaned")
        assert os.path.isdir(temp), "the session's temporary folder was removed"
        print("scratch cleaned:", harness.screenshot(args.shots, "git-scratch-cleaned"))

        # The session's next command uses the same folder and succeeds.
        harness.act(wait_named(window, "Agents", 10, "push button"), "Press")
        session = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "push button"
                                                         and a.name == "Write one" and showing(a)),
                                   10, "the session's tab")
        harness.act(session, "Press")
        second = harness.run_allowed_round(window, "Write two", SECOND, "Wrote two.")
        assert second == f"Command \u00b7 Succeeded. {SECOND}", second
        print("next command:", harness.screenshot(args.shots, "git-scratch-next-command"))

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-scratch-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
