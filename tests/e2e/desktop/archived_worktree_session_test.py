"""An archived session whose worktree was removed opens read-only from Session history, against the
real host, the real agent, real git and the scripted model: a session works in a worktree and
holds a few messages; removing the worktree archives it. Opened from Session history, its
conversation can be read, the reason stands where the composer would be, nothing offers to send,
no fault is raised, and it enters neither the rail nor `brelk msg peers` nor the message targets.
A screenshot of the opened session."""

import os
import subprocess
import uuid

import pyatspi

import harness
from harness import named, named_prefix, showing, wait_named

ANSWER = "Noted, the plan stands."
QUESTIONS = ("First question about the plan", "Second question about the plan")
REASON_START = "This session worked in "
REASON_END = (", which was removed with its worktree, so it cannot run again. It stays archived and can be "
              "read in Session history.")


def feed_row(window, text):
    """A shown row of the feed whose text is `text`."""
    return harness.first(window, lambda a: a.getRoleName() == "list item" and a.name.endswith(". " + text)
                         and showing(a))


def brelk(bundle, project, token, *words):
    """`brelk` as a session's agent runs it: (exit code, output)."""
    env = dict(os.environ, BRELK_TOV_STATE_DIR=bundle.data, BRELK_TOV_PROJECT=project, BRELK_TOV_AGENT_TOKEN=token)
    done = subprocess.run([bundle.cli, *words], env=env, capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout + done.stderr


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root)
        worktree = os.path.join(project, ".worktrees", "plan")
        harness.git(project, "worktree", "add", "-q", "-b", "plan", worktree)
        # The title is asked beside the first round: every answer reads the same.
        server = harness.ModelServer(args.model_server, [harness.MODELS] + [harness.model_answer(ANSWER)] * 8,
                                     bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=harness.GIT_IDENTITY)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")
        harness.wait_for(lambda: os.path.exists(os.path.join(bundle.data, "host.json")), 30, "host.json")
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-archived-worktree")

        def sessions():
            return {s["id"]: s for s in host.command({"project": project, "action": "list"})["view"]["sessions"]}

        # A session in the worktree with a few messages, and a live one beside it.
        session = host.command({"project": project, "action": "new", "title": "Plan work",
                                "workingDirectory": worktree})["id"]
        live = host.command({"project": project, "action": "new", "title": "Live beside"})["id"]
        for text in QUESTIONS:
            before = sessions()[session].get("count") or 0
            host.command({"project": project, "action": "send", "session": session, "text": text,
                          "key": uuid.uuid4().hex})
            harness.wait_for(lambda: sessions()[session]["state"] == "idle"
                             and (sessions()[session].get("count") or 0) >= before + 2, 60, f"the answer to {text!r}")
        title = sessions()[session]["title"]
        code, peers = brelk(bundle, project, host.token, "msg", "peers")
        assert code == 0 and session in peers, peers

        # Its worktree removed through the host: the session is archived with it.
        reply = host.command({"project": project, "action": "git-worktree-remove",
                              "gitRemoveWorktree": {"worktreePath": worktree, "deleteBranch": False,
                                                    "force": True}})
        assert reply["gitActionResult"]["succeeded"], reply
        assert not os.path.exists(worktree)
        harness.wait_for(lambda: session not in sessions(), 30, "the session archived")

        # Opened from Session history.
        harness.act(wait_named(window, "Session history", 20, "push button"), "Press")
        entry = harness.wait_for(lambda: named(window, title, "list item"), 30, "the archived session listed")
        harness.act(entry, "Press")

        # The reason where the composer would be, the conversation readable.
        reason = harness.wait_for(lambda: named_prefix(window, REASON_START, "label"), 30, "the reason")
        assert reason.name.startswith(REASON_START) and reason.name.endswith(REASON_END), reason.name
        assert os.path.basename(worktree) in reason.name, reason.name
        for text in QUESTIONS:
            harness.wait_for(lambda text=text: feed_row(window, text), 30, f"the message {text!r}")
        assert feed_row(window, ANSWER), "the agent's answer is not shown"
        below = harness.extents(reason).y
        assert all(harness.extents(feed_row(window, q)).y < below for q in QUESTIONS), "the reason is not below the feed"
        print("read-only session:", harness.screenshot(args.shots, "archived-worktree-session"))

        # Nothing offers to send, nothing says it failed, and it runs nowhere.
        assert named(window, "Describe the task\u2026", "text") is None, "a composer is offered"
        for control in ("Send", "Stop", "Queue"):
            button = named(window, control, "push button")
            assert button is None or not showing(button), f"{control} is offered"
        labels = harness.find_all(window, lambda a: a.name.startswith(REASON_START) and showing(a))
        assert len(labels) == 1, [a.getRoleName() + ": " + a.name for a in labels]
        assert session not in sessions(), "the session was restored"
        rail_rows = harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                     and a.name.startswith(title + " \u00b7 ") and showing(a))
        assert not rail_rows, [a.name for a in rail_rows]

        # Neither a peer nor a message target.
        code, peers = brelk(bundle, project, host.token, "msg", "peers")
        assert code == 0 and session not in peers and live in peers, peers
        code, sent = brelk(bundle, project, host.token, "msg", "send", session, "are you there?")
        assert code != 0 and f"Peer session '{session}' was not found in this project." in sent, sent
        code, sent = brelk(bundle, project, host.token, "msg", "send", session[:8], "are you there?")
        assert code != 0, sent

        # The board's message targets: the live sessions, not the archived one.
        harness.act(wait_named(window, "Shared board", 20, "push button"), "Press")
        harness.act(wait_named(window, "Messages", 20, "push button"), "Press")
        picker = wait_named(window, "Project channel", 20, "combo box")
        harness.act(picker, "SetFocus")
        harness.wait_for(lambda: picker.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the target picker")
        # One target after the channel for each live session, in turn.
        live_titles = sorted(v["title"] for v in sessions().values())
        targets = []
        for _ in live_titles:
            previous = targets[-1] if targets else "Project channel"
            harness.key(0xFF54)  # Down
            chosen = harness.wait_for(lambda: named_prefix(window, "DM \u2192 ", "combo box")
                                      if named(window, previous, "combo box") is None else None, 10, "the next target")
            targets.append(chosen.name)
        print("message targets:", targets)
        assert sorted(targets) == ["DM \u2192 " + t for t in live_titles], (targets, live_titles)
        assert "DM \u2192 Live beside" in targets, targets
        assert all(title not in target for target in targets), targets

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "archived-worktree-session-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
