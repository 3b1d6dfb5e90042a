"""An agent that streams 10,000 messages in one round as fast as it writes them, against the real
desktop and host, as a person at the window feels it. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_fast_agent.py \
        --desktop build/ci/desktop/Brelk.Tov/Brelk.Tov --host build/ci/host/brelk-tov-host/brelk-tov-host \
        --fake-agent build/ci/tests/support/brelk-fake-agent \
        --model-server build/ci/tests/support/brelk-scripted-model-server --shots /tmp/shots \
        [--runs 3] [--baseline-desktop <another build's Brelk.Tov>] [--accessibility on|off|both] [--perf <file>]

The scripted stand-in agent (in the bundle under the agent's own name) answers the prompt with
10,000 `agent_message` updates (FAST_AGENT_MESSAGES) and then its final reply, not one per model
call. Each try is one round in a fresh bundle and window. While the messages come and for 5 s
after the round, the window is asked over and over for an X ping and, with the accessibility
bridge on, an accessibility query (its state and the feed's child count): the slowest answer of
each, the slowest queries with their moments, the window's peak memory and the TypeErrors in its
log. With accessibility on the round is sent from a new session's composer and ends when the
final reply shows; off (the window is not in the tree), it is sent to the start-up session
through the host's API and ends when the host has it.

With a baseline, the tries alternate between that build's desktop and this one's, so that both
see the same load, and the figures are reported side by side. It fails when an answer of this
build's window took over 100 ms. With --perf, this build's last try runs under `perf record` on
the desktop, written to that file. Screenshot of the feed after each try.
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402
from harness import named  # noqa: E402
from heavy_output_test import ScriptedSession, make_project  # noqa: E402
from load_probes import FAST_AGENT_FINAL, InterfaceProbe, StandInAgent, type_errors  # noqa: E402
from desktop_bench import load, milliseconds, start_profile, stop_profile  # noqa: E402

MESSAGES = int(os.environ.get("FAST_AGENT_MESSAGES", "10000"))
ANSWER_LIMIT = 0.1
SETTLE = 5


class Try:
    def __init__(self, label, accessible):
        self.label = label
        self.accessible = accessible
        self.shown = self.ping = self.query = None
        self.slow = []
        self.rss = 0.0
        self.errors = 0


def probed_round(args, result, profile, session, window, lead, send, ended, what, shot):
    """Probes the desktop of `session` (and, with a `window`, its accessibility tree) while the
    round that `send` starts runs, until `ended` holds and SETTLE after; `lead` seconds pass
    between the probe's start and the send. The probe."""
    profiler = probe = None
    try:
        feed = harness.wait_for(lambda: named(window, "Session", "list"), 10, "the feed") if window else None
        probe = InterfaceProbe(window, session.desktop.proc.pid, feed=feed)
        if profile:
            profiler = start_profile(session.desktop.proc.pid, profile)
        time.sleep(lead)
        started = time.monotonic()
        send()
        harness.wait_for(ended, 300 * harness.SLOWDOWN, what)
        result.shown = time.monotonic() - started
        time.sleep(SETTLE)
        probe.stop()
        profiler = stop_profile(profiler)
        harness.screenshot(args.shots, f"fast-agent-{result.label}-{shot}")
        return probe
    finally:
        stop_profile(profiler)
        if probe:
            probe.stop()
        result.errors = len(type_errors(session.bundle))
        session.close()


def accessible_round(args, result, profile):
    session = ScriptedSession(args, "", [])
    window = session.window
    return probed_round(args, result, profile, session, window, 0.5, session.send,
                        lambda: named(window, FAST_AGENT_FINAL) or harness.named_prefix(window, FAST_AGENT_FINAL),
                        "the final reply", "accessible")


def plain_round(args, result, profile):
    session = harness.PlainWindowSession(args, make_project, [harness.title_answer("Fast agent")], "sk-fast-agent")

    def ended():
        view = session.view()
        return view is not None and view["state"] == "idle" and (view.get("count") or 0) > MESSAGES

    # The window shows the start-up session once its first snapshot is in.
    time.sleep(3)
    return probed_round(args, result, profile, session, None, 0, lambda: session.send("Show it"), ended,
                        "the end of the round", "plain")


def one_try(args, label, accessible, profile=None):
    result = Try(label, accessible)
    probe = (accessible_round if accessible else plain_round)(args, result, profile)
    result.ping = probe.ping.value()
    result.query = probe.query.value() if accessible else None
    result.slow = sorted(probe.query.slow if accessible else probe.ping.slow, key=lambda s: -s[1])[:6]
    result.rss = probe.rss_mb
    query = f"slowest accessibility query {result.query * 1000:.0f} ms, " if accessible else ""
    print(f"{label}, accessibility {'on' if accessible else 'off'}: {MESSAGES} messages, round done after "
          f"{result.shown:.1f} s; {query}slowest X ping {result.ping * 1000:.0f} ms; most memory {result.rss:.0f} MB; "
          f"{result.errors} TypeErrors in the log; the slowest answers (at s, ms): "
          + ", ".join(f"{at:.1f} {took * 1000:.0f}" for at, took in result.slow) + f" (load {load()})", flush=True)
    return result


def main():
    # Ended from outside, the bench still ends its programs and the host.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    runs = int(harness.take_option("--runs", "1"))
    profile = harness.take_option("--perf")
    baseline = harness.take_option("--baseline-desktop")
    modes = {"on": [True], "off": [False], "both": [True, False]}[harness.take_option("--accessibility", "both")]
    args = harness.arguments()
    agent = StandInAgent(args, MESSAGES)
    ours, theirs = [], []
    try:
        for number in range(runs):
            for accessible in modes:
                if baseline:
                    theirs.append(one_try(argparse_with(args, baseline), "baseline", accessible))
                last = number == runs - 1 and accessible == modes[-1]
                ours.append(one_try(args, "this build", accessible, profile if last else None))
    finally:
        agent.close()
    for label, results in (("baseline", theirs), ("this build", ours)):
        for accessible in modes:
            tries = [r for r in results if r.accessible == accessible]
            if not tries:
                continue
            query = (f"slowest accessibility query {milliseconds(r.query for r in tries)}; " if accessible else "")
            print(f"{label}, accessibility {'on' if accessible else 'off'}: {query}slowest X ping "
                  f"{milliseconds(r.ping for r in tries)}; first try {tries[0].query if accessible else tries[0].ping:.3f} s; "
                  f"TypeErrors {[r.errors for r in tries]}")
    worst = max(max(r.ping, r.query or 0) for r in ours)
    assert worst <= ANSWER_LIMIT * harness.SLOWDOWN, f"an answer of this build's window waited {worst:.2f} s"


def argparse_with(args, desktop):
    """The arguments with another build's desktop."""
    other = type(args)(**vars(args))
    other.desktop = desktop
    return other


if __name__ == "__main__":
    main()
