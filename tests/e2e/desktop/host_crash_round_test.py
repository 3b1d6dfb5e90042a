"""A host that dies mid-round keeps what the model had written: a prompt is sent, the model
streams the start of its reply and then hangs; the host is killed with SIGKILL while the round
runs. The desktop brings the host back; the session's feed shows the part of the reply that had
streamed, marked as cut short ("Host stopped."), and the prompt the host sends on its own to go
on ("The host restarted. Continue the unfinished task…") shows as the program's note, not as a
prompt under "You". The round that
follows ends with the model's answer. Screenshot of the feed after the restart."""

import glob
import json
import os
import signal

import harness
from harness import showing, wait_named

PROMPT = "Write the migration plan"
PARTIAL = "Step one: copy the tables. Step two"
CUT = "Cancelled \u00b7 Host stopped."
NOTICE = ("The host restarted. Continue the unfinished task from the last saved step. "
          "Verify the results before repeating any actions.")


def delta(text):
    return json.dumps({"choices": [{"delta": {"role": "assistant", "content": text}}], "model": "m1"})


def stored_state(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f).get("state")
    except (OSError, ValueError):
        return None


def feed_names(window):
    return [a.name for a in harness.find_all(window, lambda a: showing(a) and a.name)]


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "crash-project")
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1100, 760)
        harness.wait_start_up_tab(window)
        stalled = {"sse": [delta(PARTIAL[:20]), delta(PARTIAL[20:])], "stall": True}
        finished = harness.model_answer("Plan finished.")
        server = harness.ModelServer(args.model_server, [harness.MODELS, harness.title_answer("Plan"), stalled, finished, finished, finished],
                                     bundle.root)
        harness.add_scripted_provider(harness.HostApi(bundle), project, server, "sk-crash")
        harness.new_session_tab(window)
        field = harness.composer(window, 30)
        harness.type_into(field, PROMPT)
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")

        # The reply streams, then hangs; the host has noted on disk that the round runs.
        harness.wait_for(lambda: any(PARTIAL in name for name in feed_names(window)), 60, "the streamed part")
        harness.wait_for(lambda: any(stored_state(path) == "running"
                                     for path in glob.glob(os.path.join(bundle.data, "sessions", "*", "session.json"))),
                         20, "the running round in the session's record")
        with open(os.path.join(bundle.data, "host.json"), encoding="utf-8") as f:
            pid = int(json.load(f)["pid"])
        os.kill(pid, signal.SIGKILL)
        print(f"host {pid} killed mid-round")
        harness.wait_for(lambda: not os.path.exists(f"/proc/{pid}") or
                         open(f"/proc/{pid}/stat").read().split()[2] == "Z", 10, "the host gone")

        # The desktop brings the host back; the round goes on with the program's note.
        harness.wait_for(lambda: harness.first(window, lambda a: showing(a) and a.name == "Plan finished."), 90,
                         "the answer after the restart")
        names = feed_names(window)
        assert any(name.startswith(PARTIAL) for name in names), f"the streamed part is gone: {names}"
        notes = harness.find_all(window, lambda a: showing(a) and a.name == NOTICE)
        assert notes, f"no note of the restart: {names}"
        prompts = harness.find_all(window, lambda a: showing(a) and a.name == "Copy prompt")
        assert len(prompts) == 1, f"{len(prompts)} prompts with \"Copy prompt\": the note reads as the user's"
        yous = harness.find_all(window, lambda a: showing(a) and a.name == "You")
        assert len(yous) == 1, f"{len(yous)} rows under \"You\""
        # The part reply is marked as cut short by the host's stop, between it and the note.
        assert CUT in names, f"no mark of the interrupted reply: {names}"
        cut_at = names.index(CUT)
        assert any(name.startswith(PARTIAL) for name in names[:cut_at]), f"the mark before the reply: {names}"
        assert NOTICE not in names[:cut_at], f"the mark after the note: {names}"
        order = [i for i, name in enumerate(names)
                 if name == PROMPT or name.startswith(PARTIAL) or name == NOTICE or name == CUT]
        print(f"feed after the restart: {[names[i] for i in order]}")
        shot = harness.screenshot(args.shots, "host-crash-round")
        print(f"host crash mid-round: {shot}")
        desktop.close()
        desktop.exit_code(30)
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "host-crash-round-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
