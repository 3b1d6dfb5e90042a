"""An agent that streams 10,000 `agent_message` updates in one round as fast as it writes them,
against the real desktop and host (the scripted stand-in agent in the agent's place), each case
in a fresh bundle and window:

1. with the accessibility bridge on: the round is sent from a new session's composer; the final
   reply shows in the feed, and after it the window answers both an accessibility query and an
   X ping;
2. with it off (the window is not in the accessibility tree, only X reaches it): the round is
   sent to the start-up session through the host's API; the round ends in the host and the
   window answers an X ping after it.

In both the desktop's log holds no TypeError: the feed lets go of a row only after the views
that bind it. How long the window keeps a person waiting meanwhile is measured by
bench/desktop_fast_agent.py. Screenshots of both feeds after the round."""

import time

import harness
from harness import named
from heavy_output_test import ScriptedSession, make_project
from load_probes import FAST_AGENT_FINAL, InterfaceProbe, StandInAgent, type_errors

MESSAGES = 10000
# How long the round and the window's answers after it may take at most on a loaded machine:
# the bus gives up on a call after some 25 s, an answer is waited for longer than that.
ROUND_LIMIT = 300
ANSWER_LIMIT = 60


def answers_after_round(window, pid):
    """Waits for the window's answer to an X ping (and an accessibility query, with a window)."""
    probe = InterfaceProbe(window, pid, every=0.05)
    try:
        harness.wait_for(lambda: probe.ping.count >= 1 and (window is None or probe.query.count >= 1),
                         ANSWER_LIMIT * harness.SLOWDOWN, "the window's answers after the round")
    finally:
        probe.stop()


def no_type_errors(bundle, case):
    errors = type_errors(bundle)
    assert not errors, f"{case}: {len(errors)} TypeErrors in the desktop's log, the first: {errors[:3]}"


def accessible(args):
    session = None
    try:
        session = ScriptedSession(args, "", [])
        window = session.window
        session.send()
        harness.wait_for(lambda: named(window, FAST_AGENT_FINAL) or harness.named_prefix(window, FAST_AGENT_FINAL),
                         ROUND_LIMIT * harness.SLOWDOWN, "the final reply")
        answers_after_round(window, session.desktop.proc.pid)
        print("accessible:", harness.screenshot(args.shots, "fast-agent-accessible"), flush=True)
        no_type_errors(session.bundle, "accessibility on")
    except Exception:
        if session:
            harness.print_logs(session.bundle)
        raise
    finally:
        if session:
            session.close()


def without_accessibility(args):
    session = None
    try:
        session = harness.PlainWindowSession(args, make_project, [harness.title_answer("Fast agent")],
                                             "sk-fast-agent")
        session.send("Show it")

        def ended():
            view = session.view()
            return view is not None and view["state"] == "idle" and (view.get("count") or 0) > MESSAGES

        harness.wait_for(ended, ROUND_LIMIT * harness.SLOWDOWN, "the end of the round")
        # The window reads the round's last rows after the host has them.
        time.sleep(2)
        answers_after_round(None, session.desktop.proc.pid)
        print("without accessibility:", harness.screenshot(args.shots, "fast-agent-no-accessibility"), flush=True)
        assert session.desktop.proc.poll() is None, f"the desktop ended with {session.desktop.proc.returncode}"
        no_type_errors(session.bundle, "accessibility off")
    except Exception:
        if session:
            harness.print_logs(session.bundle)
        raise
    finally:
        if session:
            session.close()


def main():
    args = harness.arguments()
    agent = StandInAgent(args, MESSAGES)
    try:
        accessible(args)
        without_accessibility(args)
    finally:
        agent.close()


if __name__ == "__main__":
    main()
