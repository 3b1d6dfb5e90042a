"""An agent that streams 10,000 messages in one round as fast as it writes them, against the real
desktop and host, as a person at the window feels it. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_fast_agent.py \
        --desktop build/ci/desktop/Brelk.Tov/Brelk.Tov --host build/ci/host/brelk-tov-host/brelk-tov-host \
        --fake-agent build/ci/tests/support/brelk-fake-agent \
        --model-server build/ci/tests/support/brelk-scripted-model-server --shots /tmp/shots

The scripted stand-in agent (in the bundle under the agent's own name) answers the prompt with
10,000 `agent_message` updates (FAST_AGENT_MESSAGES) and then its final reply, not one per model
call. While they come and for 5 s after the final reply shows, the window is asked over and over
for an X ping and an accessibility query (its state and the feed's child count): the slowest
answer of each, the slowest queries with their moments, and the window's peak memory. It fails
when an answer took over 100 ms. With FAST_AGENT_PERF=<file> the desktop runs under `perf record`
meanwhile. Screenshot of the feed.
"""

import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402
from harness import named  # noqa: E402
from heavy_output_test import ScriptedSession  # noqa: E402
from load_probes import InterfaceProbe  # noqa: E402

MESSAGES = int(os.environ.get("FAST_AGENT_MESSAGES", "10000"))
ANSWER_LIMIT = 0.1


def update(kind, **fields):
    return {"jsonrpc": "2.0", "method": "session/update",
            "params": {"sessionId": "agent-1", "update": dict(sessionUpdate=kind, **fields)}}


def message(i, text, final=False):
    body = {"content": {"type": "text", "text": text}, "messageId": f"m-{i}", "timestamp": None, "model": "m1"}
    if final:
        body["final"] = True
    return update("agent_message", **body)


def script(total):
    lines = [message(i, f"Step {i} of {total} done.") for i in range(1, total + 1)]
    lines += [message(total + 1, "All steps done.", final=True), update("state_update", state="idle",
                                                                       stopReason="end_turn")]
    return {"methods": {"session/new": {"result": {"sessionId": "agent-1"}},
                        "session/prompt": {"result": {}, "after": lines},
                        "session/close": {"result": {}}}}


def main():
    args = harness.arguments()
    assert args.fake_agent, "--fake-agent is needed"
    slow = harness.SLOWDOWN
    folder = os.environ.get("TMPDIR", "/tmp")
    path = os.path.join(folder, f"fast-agent-{os.getpid()}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(script(MESSAGES), f)
    os.environ["BRELK_FAKE_AGENT_SCRIPT"] = path
    # The bundle's agent is the stand-in, under the agent's own name.
    stand_in = os.path.join(folder, f"fast-agent-{os.getpid()}")
    os.makedirs(stand_in, exist_ok=True)
    args.agent = os.path.join(stand_in, "brelk-code")
    shutil.copy2(args.fake_agent, args.agent)
    session = None
    probe = None
    try:
        session = ScriptedSession(args, "", [])
        window = session.window
        feed = harness.wait_for(lambda: named(window, "Session", "list"), 10, "the feed")
        probe = InterfaceProbe(window, session.desktop.proc.pid, feed=feed)
        if os.environ.get("FAST_AGENT_PERF"):
            import subprocess
            profiler = subprocess.Popen(["perf", "record", "--call-graph", "dwarf,16384", "-F", "199", "-o", os.environ["FAST_AGENT_PERF"],
                                         "-p", str(session.desktop.proc.pid)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        started = time.monotonic()
        session.send()
        harness.wait_for(lambda: named(window, "All steps done.") or harness.named_prefix(window, "All steps done"),
                         60 * slow, "the final reply")
        shown = time.monotonic() - started
        settle = time.monotonic() + 5
        while time.monotonic() < settle:
            time.sleep(0.1)
        probe.stop()
        if os.environ.get("FAST_AGENT_PERF"):
            import signal
            profiler.send_signal(signal.SIGINT)
            profiler.wait(60)
        print(f"{MESSAGES} messages: final reply shown after {shown:.1f} s; {probe.summary()}", flush=True)
        for at, took in sorted(probe.query.slow, key=lambda s: -s[1])[:8]:
            print(f"  query at {at:.1f} s waited {took * 1000:.0f} ms")
        harness.screenshot(args.shots, "fast-agent")
        assert probe.ping.value() <= ANSWER_LIMIT * slow, f"an X ping waited {probe.ping.value():.2f} s"
        assert probe.query.value() <= ANSWER_LIMIT * slow, f"a query waited {probe.query.value():.2f} s"
    except Exception:
        if session and session.desktop and session.desktop.app:
            harness.screenshot(args.shots, "fast-agent-failure")
        raise
    finally:
        if probe:
            probe.stop()
        if session:
            session.close()
        os.remove(path)
        shutil.rmtree(stand_in, ignore_errors=True)


if __name__ == "__main__":
    main()
