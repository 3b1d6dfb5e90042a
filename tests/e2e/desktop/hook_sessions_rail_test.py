"""A post-round hook's review never shows as a session, at each moment the rail is built: with an
agent hook "Reviewer" attached to the start-up session, a round is answered and the hook's agent
reviews it (the scripted model passes it). Then, live, after a restart of the desktop (its first
snapshot and the host's reconciliation of the agent's sessions), after the host is killed and
started again (its catalogue read from disk, the desktop reconnected) and in the session history's
search,
the rail lists the one session of the user's and nothing titled "[Post-round session hook]"; the
host lists none either. Screenshots of the rail at each moment."""

import os
import signal

import harness
from harness import named, showing, wait_for, wait_named

HEADING = "[Post-round session hook]"
TITLE = "Parser fix"


def review_rows(window):
    return [a.name for a in harness.find_all(window, lambda a: showing(a) and HEADING in a.name)]



def host_titles(host, project):
    view = host.command({"project": project, "action": "list"}).get("view") or {}
    return [s.get("title") for s in view.get("sessions") or []]


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "hook-rail-project")
        server = harness.ModelServer(args.model_server, [
            harness.MODELS, harness.title_answer(TITLE),
            dict(harness.model_answer("HOOK_PASS"), body_has=HEADING, keep=True),
            harness.model_answer("Round one done.")], bundle.root)

        def start():
            started = harness.Desktop(bundle.desktop, "--project", project)
            window = started.window("Brelk TOV (Portable)", 30)
            harness.resize_window(started.proc.pid, 1280, 900)
            harness.wait_start_up_tab(window)
            return started, window

        desktop, window = start()
        wait_named(window, "Hooks", 60)
        harness.act(wait_named(window, "Trust folder", 30, role="push button"), "Press")
        wait_for(lambda: named(window, "Trust folder") is None, 20, "the folder trusted")
        host = harness.HostApi(bundle)
        saved = harness.add_scripted_provider(host, project, server, "sk-hook-rail")
        host.command({"project": project, "action": "hook-save", "hook": {
            "project": project, "name": "Reviewer", "targetKind": "agent", "prompt": "check it", "enabled": True,
            "model": {"provider": "scripted", "model": "m1", "connection": saved["id"]}}})
        view = host.command({"project": project, "action": "list"})["view"]
        host.command({"project": project, "action": "session-set-hook", "session": view["sessions"][0]["id"],
                      "hookId": view["hooks"][0]["id"]})
        harness.type_into(harness.composer(window, 30), "Fix the parser.")
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")
        wait_for(lambda: harness.named_prefix(window, 'Hook "Reviewer" (1/3): passed'), 90, "the hook's pass")

        def check(moment):
            row = wait_for(lambda: harness.named_prefix(window, TITLE + " \u00b7 "), 60, f"the session's row ({moment})")
            # The host the window is connected to now (a closed desktop may have stopped its own).
            titles = host_titles(harness.HostApi(bundle), project)
            rows = review_rows(window)
            print(f"{moment}: rail row {row.name!r}, host sessions {titles}, review rows {rows}")
            print(f"{moment}:", harness.screenshot(args.shots, "hook-sessions-rail-" + moment.replace(" ", "-")))
            assert not rows, f"{moment}: the hook's review shows as a session: {rows}"
            assert titles == [TITLE], f"{moment}: the host lists {titles}"

        check("live")

        # A new desktop: its first snapshot, after the host has reconciled the agent's sessions.
        desktop.close()
        desktop.exit_code(30)
        desktop, window = start()
        check("after a restart")

        # The host killed: the desktop starts another, which reads its catalogue from disk.
        pid = harness.serving_host(bundle)
        os.kill(pid, signal.SIGKILL)
        wait_for(lambda: harness.serving_host(bundle) not in (None, pid), 60, "a new host")
        wait_for(lambda: harness.composer(window, 60), 60, "the window connected again")
        check("after a reconnect")

        # The session history's search finds the word in the session of the user's (the review's
        # prompt holds it too, so it would be found there as well).
        def mentions():
            return len(harness.find_all(window, lambda a: showing(a) and TITLE in a.name))
        harness.act(wait_named(window, "Session history", 20, "push button"), "Press")
        wait_named(window, "Close tab \u00b7 Session history", 20)
        before = mentions()
        harness.type_into(wait_named(window, "Search conversations", 20, "text"), "parser")
        wait_for(lambda: mentions() > before, 30, "the session in the history")
        rows = review_rows(window)
        print("history:", harness.screenshot(args.shots, "hook-sessions-history"), rows)
        assert not rows, f"the history lists the hook's review: {rows}"

        desktop.close()
        desktop.exit_code(30)
        desktop = None
    except Exception:
        if desktop and desktop.app:
            print("failed at:", harness.screenshot(args.shots, "hook-sessions-rail-failure"))
        harness.print_logs(bundle)
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
