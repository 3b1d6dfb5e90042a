"""One round of many agent messages, as a person at the window feels it, against the real desktop,
host and agent with the scripted model server answering at once. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_many_messages.py \
        --desktop build/release/desktop/Brelk.Tov/Brelk.Tov \
        --host build/release/host/brelk-tov-host/brelk-tov-host \
        --agent build/release/agent/brelk-code/brelk-code \
        --model-server build/release/tests/support/brelk-scripted-model-server \
        --shots /tmp/shots [--messages 10000] [--runs 3] [--baseline-desktop <another build's Brelk.Tov>]
        [--baseline-host <another build's brelk-tov-host>] [--perf <file>]

An agent message is one of the feed's "agent" rows: the text of one model reply in a round. Each
try sends a prompt in a new session; the model answers each request of the round with a short
message ("Step <i> of <n> done.") and one call of the shell tool (`true`), --messages times, and
then with the round's final reply. The round thus adds --messages agent rows to the feed, each
followed by its command's row, as a long agentic round does.

Figures of each try:
- the agent's time: Enter to the final reply written to the agent's journal (what the window
  cannot be faster than);
- Enter to the final reply shown in the feed, and how long after the agent that was;
- while the round runs, the slowest answer of the window to a look (the feed list's child count,
  asked every 5 ms: only the interface thread answers it, so it is how long that thread kept a
  person waiting) and the longest stretch without a frame;
- once the reply shows, one of each of the looks a screen reader makes: the names of the feed's
  items, a button's name (the composer's "Send") and a walk of the whole window's tree.

With a baseline, the tries alternate between that build and this one, so that both see the same
load. With --perf, this build's last try runs under `perf record` on the desktop, written to that
file.
"""

import json
import os
import signal
import sys
import time

from desktop_bench import (child_count, children, end_run, load, milliseconds, resident, start_desktop, start_profile,
                           stop_profile, type_text)
import harness  # noqa: E402  (desktop_bench puts it on the path)
import pyatspi  # noqa: E402

RETURN = 0xFF0D
# How long the window may leave every look unanswered after the intermediate calls are pressed.
OPEN_LIMIT = 60
COMMAND = "true"


def step(i, total):
    """A reply of the round that is not its last: a short message and a call of the shell tool."""
    call = {"index": 0, "id": f"call-{i}", "type": "function",
            "function": {"name": "shell", "arguments": json.dumps({"command": COMMAND})}}
    return {"sse": [json.dumps({"choices": [{"delta": {"role": "assistant", "content": f"Step {i} of {total} done.",
                                                       "tool_calls": [call]},
                                             "finish_reason": "tool_calls"}], "model": "m1"})]}


def final(number):
    return harness.model_answer(f"Done {number}")


def journal_ends(root, text):
    """Whether an agent's session journal under `root` ends with a message holding `text`."""
    for folder, _, files in os.walk(root):
        if "events.jsonl" not in files:
            continue
        path = os.path.join(folder, "events.jsonl")
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 64 * 1024))
            if text.encode() in f.read():
                return True
    return False


def assistant_messages(root):
    """How many assistant messages with text the agents' journals under `root` hold."""
    count = 0
    for folder, _, files in os.walk(root):
        if "events.jsonl" not in files:
            continue
        with open(os.path.join(folder, "events.jsonl"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if '"role":"assistant"' in line and '"content":"Step ' in line:
                    count += 1
    return count


def reply_row(feed, text):
    """Whether a row of the feed is the reply `text` ("m1. <text>")."""
    for child in children(feed):
        try:
            if child is not None and child.name.startswith("m1. " + text):
                return True
        except Exception:
            continue
    return False


def allow_commands(host, project):
    """Lets the new session run its commands without asking: the project trusted, then the
    session's commands always allowed."""
    host.command({"project": project, "action": "workspace-trust-set", "enabled": True})
    listed = host.command({"project": project, "action": "list"})
    for session in (listed.get("view") or {}).get("sessions", []):
        if not session.get("allowAlways"):
            host.command({"project": project, "action": "permission-mode", "session": session["id"], "enabled": True})


def timed(look):
    started = time.monotonic()
    value = look()
    return time.monotonic() - started, value


class Try:
    def __init__(self):
        self.agent = self.shown = self.slowest = self.gap = None
        self.names = self.button = self.walk = self.after = None
        self.items = 0
        # Pressing "Intermediate calls" to the next answer, and a walk of the feed then.
        self.opened = self.opened_walk = None
        self.opened_elements = 0
        self.elements = self.messages = self.rss = 0
        # The looks that waited 100 ms or more: (when asked, seconds after Enter; how long).
        self.stalls = []


def one_round(window, bundle, project, frames, pid, number, total, settle):
    """Sends a prompt in a new session and times the round (a Try)."""
    harness.new_session_tab(window)
    allow_commands(harness.HostApi(bundle), project)
    field = harness.composer(window)
    type_text(field, f"go {number}")
    feed = harness.wait_for(lambda: harness.named(window, "Session", "list"), 10, "the feed")
    send = harness.wait_named(window, "Send", 10, "push button")
    result = Try()
    done = f"Done {number}"
    started = time.monotonic()

    def look():
        """One look at the feed, timed: how long it took."""
        took, _ = timed(lambda: child_count(feed))
        if took >= 0.1:
            result.stalls.append((time.monotonic() - took - started, took))
        return took

    pyatspi.Registry.generateKeyboardEvent(RETURN, None, pyatspi.KEY_SYM)
    end = started + 600 * harness.SLOWDOWN
    looked = 0.0
    slowest = 0.0
    while True:
        slowest = max(slowest, look())
        now = time.monotonic()
        if result.agent is None and now - looked >= 0.05:
            looked = now
            if journal_ends(bundle.data, done):
                result.agent = time.monotonic() - started
        if result.agent is not None and reply_row(feed, done):
            result.shown = time.monotonic() - started
            break
        if now >= end:
            raise AssertionError(f"no reply {done!r} within {end - started:.0f} s")
        time.sleep(0.005)
    result.slowest = slowest
    # The window settles: the round's rows fold, the window is read again.
    settled = time.monotonic() + settle
    result.after = 0.0
    while time.monotonic() < settled:
        result.after = max(result.after, look())
        time.sleep(0.005)
    frame = frames.first_after(started + result.shown)
    result.gap = frames.longest_gap(started, frame) if frame else None
    result.names, names = timed(lambda: [c.name for c in children(feed) if c is not None])
    result.button, _ = timed(lambda: send.name)
    result.walk, result.elements = timed(lambda: sum(1 for _ in harness.descendants(window)))
    assert any(n.startswith("m1. " + done) for n in names), names
    result.items = len(names)
    # The reader opens the round's intermediate calls: the look after the press waits for them.
    # The press and the looks after it may fail while the window does not answer (the bus gives
    # up on a call after some 25 s): the figure is the time until a look is answered again.
    calls = harness.named(window, "Intermediate calls", "push button")
    if calls is not None:
        asked = time.monotonic()
        try:
            harness.act(calls, "Press")
        except Exception as error:  # noqa: BLE001 (the bus's timeout, whatever its type)
            print(f"pressing the intermediate calls: no answer ({error})", flush=True)
        while child_count(feed) < 0 and time.monotonic() - asked < OPEN_LIMIT:
            time.sleep(0.005)
        result.opened = time.monotonic() - asked
        if result.opened >= OPEN_LIMIT:
            # A window that makes no answer for so long is ended (its memory keeps growing).
            result.opened = None
            result.rss = resident(pid)
            return result
        result.opened_walk, result.opened_elements = timed(lambda: sum(1 for _ in harness.descendants(feed)))
    result.messages = assistant_messages(bundle.data)
    result.rss = resident(pid)
    return result


def measure(args, programs, tries, label, results, total, settle, profile=None):
    bundle = harness.Bundle(args)
    bundle.use_programs(*programs)
    desktop = server = None
    profiler = None
    try:
        project = harness.make_git_project(bundle.root)
        responses = [harness.MODELS, harness.MODELS]
        for number in range(tries):
            # A title for the session, then the round: the title takes whichever reply comes first.
            responses += [step(i, total) for i in range(1, total + 2)] + [final(number), final(number)]
        server = harness.ModelServer(args.model_server, responses, bundle.root)
        desktop, frames, window = start_desktop(bundle, project)
        harness.add_scripted_provider(harness.HostApi(bundle), project, server, "sk-many-messages")
        harness.wait_start_up_tab(window)
        for number in range(tries):
            if profile and number == tries - 1:
                profiler = start_profile(desktop.pid, profile)
            r = one_round(window, bundle, project, frames, desktop.pid, number, total, settle)
            results.append(r)
            if r.opened is None and r.items:
                print(f"{label} try: no answer of the window within {OPEN_LIMIT} s of pressing the intermediate "
                      f"calls ({r.rss:.0f} MB at most); the window is ended", flush=True)
            print(f"{label} try: agent {r.agent:.2f} s, shown {r.shown:.2f} s ({(r.shown - r.agent) * 1000:.0f} ms "
                  f"after the agent); slowest answer during the round {r.slowest * 1000:.0f} ms, longest without a frame "
                  f"{(r.gap or 0) * 1000:.0f} ms; slowest answer in the {settle:.0f} s after the reply {r.after * 1000:.0f} ms; "
                  f"then: {r.items} feed items, their names {r.names * 1000:.0f} ms, button name "
                  f"{r.button * 1000:.1f} ms, tree walk {r.walk * 1000:.0f} ms ({r.elements} elements); "
                  f"opening the intermediate calls {(r.opened or 0) * 1000:.0f} ms, then a walk of the feed "
                  f"{(r.opened_walk or 0) * 1000:.0f} ms ({r.opened_elements} elements); "
                  f"{r.messages} agent messages in the journals, {r.rss:.0f} MB (load {load()})", flush=True)
            longest = sorted(r.stalls, key=lambda s: -s[1])[:8]
            print(f"{label} try: {len(r.stalls)} looks waited 100 ms or more; the longest (at, ms): "
                  + ", ".join(f"{at:.2f} s {took * 1000:.0f}" for at, took in sorted(longest)), flush=True)
            profiler = stop_profile(profiler)
        harness.screenshot(args.shots, "many-messages")
    finally:
        stop_profile(profiler)
        end_run(desktop, server, bundle)


def report(label, results):
    print(f"{label}: the agent's round {milliseconds(r.agent for r in results)}; reply shown "
          f"{milliseconds(r.shown for r in results)}; after the agent {milliseconds(r.shown - r.agent for r in results)}")
    print(f"{label}: slowest answer of the window during the round {milliseconds(r.slowest for r in results)}; "
          f"longest without a frame {milliseconds(r.gap for r in results)}")
    print(f"{label}: slowest answer of the window after the reply {milliseconds(r.after for r in results)}")
    print(f"{label}: opening the intermediate calls {milliseconds(r.opened for r in results)}; a walk of the "
          f"feed then {milliseconds(r.opened_walk for r in results)}")
    print(f"{label}: after the round: feed item names {milliseconds(r.names for r in results)}; button name "
          f"{milliseconds(r.button for r in results)}; whole tree walk {milliseconds(r.walk for r in results)}; "
          f"resident memory at most {max(r.rss or 0 for r in results):.0f} MB")


def main():
    # Ended from outside, the bench still ends its programs and the host.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    runs = int(harness.take_option("--runs", "3"))
    total = int(harness.take_option("--messages", "10000"))
    settle = float(harness.take_option("--settle", "10"))
    profile = harness.take_option("--perf")
    baseline = harness.take_option("--baseline-host")
    baseline_desktop = harness.take_option("--baseline-desktop")
    args = harness.arguments()
    loads = [load()]
    ours, theirs = [], []
    for number in range(runs):
        if baseline or baseline_desktop:
            measure(args, (baseline, baseline_desktop), 1, "baseline", theirs, total, settle)
        measure(args, (None, None), 1, "this build", ours, total, settle, profile if number == runs - 1 else None)
        loads.append(load())
    print(f"load (1, 5, 15 min) over the run: {' | '.join(loads)}")
    if theirs:
        report("baseline", theirs)
    report("this build", ours)


main()
