"""A prompt's round trip and a new session, as a person feels them, against the real desktop, host
and agent with the scripted model server answering at once. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_round_trip.py \
        --desktop build/release/desktop/Brelk.Tov/Brelk.Tov \
        --host build/release/host/brelk-tov-host/brelk-tov-host \
        --agent build/release/agent/brelk-code/brelk-code \
        --model-server build/release/tests/support/brelk-scripted-model-server \
        --shots /tmp/shots [--runs 10] [--baseline-host <another build's brelk-tov-host>]
        [--baseline-desktop <another build's Brelk.Tov>] [--reply-kb 100 [--reply-piece-kb 4] [--reply-pace-ms 0] [--uniform]] [--trace <folder>] [--perf <file>]

Two figures, each over --runs tries:
- new session: "+" pressed to the new tab's composer showing, empty and focusable in the window,
  and the first frame the window rendered after that;
- round trip: Enter in the composer of that session to the reply's row in the feed, and the first
  frame rendered after it. Each try is a new session's first prompt (so it includes starting the
  agent), then a second prompt in the same session (an agent already running).

With --reply-kb, each reply is that many KB of ordinary Markdown (headings, paragraphs, nested
lists, tables, code blocks and links, varied as a model writes them; --uniform: one section
repeated) streamed in events of 4 KB (--reply-piece-kb), one each --reply-pace-ms (0: at once; a
model streaming 5 MB in 64 KiB events: --reply-kb 5120 --reply-piece-kb 64 --reply-pace-ms 100);
the reply counts as shown once the start of its text shows in the feed.
Each round also reports the longest stretch without a frame from Enter to that paint, the slowest
answer of the window to a look during the round (how long its interface thread kept a person
waiting) and the window's peak resident memory. With --perf, the last try's rounds run under
`perf record` on the desktop, written to that file.

The element is seen through the accessibility tree, polled every few milliseconds on the feed's
list and the composer only (a walk of the whole window costs about a millisecond an element); a
frame is a line of the scene graph's render loop log, stamped by Qt with the monotonic clock.
The model takes 0 ms: what remains is the programs' own time. With --baseline-host, the same tries
run in blocks of five with that host (and the module beside it) and with this build's, one after
the other, and both are reported.

With --trace, the last try runs with strace on the host (and its agent children) and on the desktop,
writing <folder>/host.trace and desktop.trace, and the tries print their moments on the wall clock
to line them up: where the time of a hand-off goes (the command in, the writes to disk, the agent's
start, its requests to the model, the event lines out).
"""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402
from load_probes import varied_markdown  # noqa: E402
from desktop_bench import (child_count, children, end_run, load, milliseconds, new_replies, poll,  # noqa: E402
                           resident, start_desktop, start_profile, stop_profile, type_text)

RETURN = 0xFF0D
# Set by --trace: the tries print their moments on the wall clock, to line up with the traces.
TRACING = "--trace" in sys.argv
# --uniform: long replies of one section repeated, as the bench sent before.
UNIFORM = "--uniform" in sys.argv
if UNIFORM:
    sys.argv.remove("--uniform")
DRAFT = "Describe the task\u2026"


def answer(text, piece=4096, every_ms=0):
    """A streamed reply: the text in events of at most `piece` characters, one each `every_ms`, the
    last one ending it."""
    pieces = [text[i:i + piece] for i in range(0, len(text), piece)] or [""]
    return {"sse": [json.dumps({"choices": [{"delta": {"role": "assistant", "content": part},
                                             "finish_reason": "stop" if i == len(pieces) - 1 else None}],
                                "model": "m1"}) for i, part in enumerate(pieces)], "every_ms": every_ms}


def section(i):
    """About 1 KB of a typical long reply: a heading, prose with bold, code spans and file names,
    a list, a table and a fenced block."""
    return (f"## Step {i}\n\n"
            f"I changed **`src/module{i}/parser.cpp:42`** so that the reader stops at the first blank line, "
            f"and updated docs/notes{i}.md to match. See `tests/parser_test.cpp` and README.md for the details; "
            "the build still passes with `make -j4`.\n\n"
            "- keep the old reader in src/legacy/reader.h for now\n- remove the flag from config/app.yaml\n"
            "- run the suite again\n\n"
            f"| file | lines | note |\n|---|---:|---|\n| `src/module{i}/parser.cpp` | 42 | reader |\n"
            "| `include/parser.h` | 7 | header |\n\n"
            "```cpp\nint parse(std::string_view text) {\n    return static_cast<int>(text.size());\n}\n```\n\n")


def long_reply(number, size):
    """A Markdown reply of about `size` bytes that starts with its number: ordinary Markdown of
    varied blocks, as a model writes it (the uniform sections of `uniform_reply` with --uniform)."""
    if not UNIFORM:
        return varied_markdown(size, seed=number, start=f"Answer {number}")
    return uniform_reply(number, size)


def uniform_reply(number, size):
    """A Markdown reply of about `size` bytes that starts with its number, of one section repeated."""
    parts = [f"Answer {number}\n\n"]
    total = len(parts[0])
    i = 0
    while total < size:
        parts.append(section(i))
        total += len(parts[-1])
        i += 1
    return "".join(parts)


def replies_in(feed):
    """The names of the feed's rows that are the model's replies (rows of the list named "m1. …",
    each starting with its own "Answer N"). Only the rows in view are in the tree, so a reply is
    told new by its name, not by a count."""
    names = set()
    for child in children(feed):
        try:
            if child is not None and child.name.startswith("m1. "):
                names.add(child.name)
        except Exception:
            continue
    return names


def text_shown(acc, depth=8):
    """Whether under the reply's row `acc` a block of its text is painted. The feed follows the
    end of a long reply, so the block shown may be any of them, not its start."""
    if depth == 0:
        return False
    for child in children(acc):
        try:
            if child is None:
                continue
            if child.getRoleName() == "label" and child.name.strip() and harness.showing(child):
                return True
        except Exception:
            continue
        if text_shown(child, depth - 1):
            return True
    return False


def reply_shown(feed, before):
    """Whether the feed holds a reply not among `before` and its text shows."""
    rows = new_replies(feed, before)
    return bool(rows) and text_shown(rows[-1])


def composer(window):
    return harness.named(window, DRAFT, "text")


def feed_list(window):
    return harness.named(window, "Session", "list")


def is_tab(acc):
    try:
        return acc is not None and acc.name.startswith("Close tab \u00b7 ")
    except Exception:
        return False


def tab_count(window):
    """The tabs open: their close buttons, which lie right under the window (a walk of its
    children, some tens of calls)."""
    return sum(is_tab(child) for child in children(window))


def new_session(window, frames):
    """Presses "+" and times it to the new tab's usable composer; also returns the composer."""
    count = tab_count(window)
    # The tab before keeps a draft, so the composer reads empty only once it is the new tab's.
    field = harness.wait_for(lambda: composer(window), 10, "the composer")
    type_text(field, "draft")
    plus = harness.wait_named(window, "+", role="push button")
    elements = child_count(window)

    # A look of a few calls: the window holds more elements (the new tab's) and the composer
    # showing is empty and enabled. That it was the tab strip that grew is checked after.
    def ready():
        if child_count(window) <= elements:
            return False
        try:
            return (not field.queryText().getText(0, -1)) and harness.showing(field) and harness.enabled(field)
        except Exception:
            return False

    started = time.monotonic()
    harness.act(plus, "Press")
    failed, seen = poll(ready, 30, "the new session's composer", since=started)
    frame = frames.first_after(failed)
    harness.wait_for(lambda: tab_count(window) == count + 1, 10, "the new session's tab")
    return seen - started, (frame - started) if frame else None, field


def round_trip(window, field, frames, prompt, pid):
    """Types a prompt, presses Enter and times it to the reply's row in the feed.
    A Round: the reply seen and painted, the longest the window went without a frame from Enter
    to that paint, the slowest look at the window, and the window's resident memory after."""
    type_text(field, prompt)
    feed = harness.wait_for(lambda: feed_list(window), 10, "the feed")
    before = replies_in(feed)
    started = time.monotonic()
    if TRACING:
        print(f"enter at {time.time():.6f}", flush=True)
    pyatspi.Registry.generateKeyboardEvent(RETURN, None, pyatspi.KEY_SYM)
    slowest = []
    failed, seen = poll(lambda: reply_shown(feed, before), 120, f"the reply to {prompt!r}", slowest=slowest,
                        probe=lambda: child_count(feed), since=started)
    if TRACING:
        print(f"reply at {time.time() - (time.monotonic() - seen):.6f}", flush=True)
    frame = frames.first_after(failed)
    gap = frames.longest_gap(started, frame) if frame else None
    # The round is over once it can no longer be cancelled and the draft is free again.
    poll(lambda: not harness.named(window, "Cancel round", "push button") and harness.named(window, "Send", "push button"),
         120, "the round's end", every=0.01, slowest=slowest, probe=lambda: child_count(feed))
    ended = time.monotonic()
    return Round(seen - started, (frame - started) if frame else None, gap, max(slowest), resident(pid),
                 ended - started)


class Round:
    def __init__(self, seen, painted, gap, slowest, rss, ended):
        self.seen, self.painted, self.gap, self.slowest, self.rss, self.ended = seen, painted, gap, slowest, rss, ended


# The hand-offs a traced try is read for: a pattern on the call and its text, and the line it
# makes; the first that matches names the line.
ACTION = re.compile(r'\\"action\\":\\"([a-z-]+)\\"')
METHOD = re.compile(r'\\"method\\":\\"([a-z_/]+)\\"')
KIND = re.compile(r'sessionUpdate\\":\\"([a-z_]+)')
REVISION = re.compile(r'\\"revision\\":(\d+)')
SYNCED = re.compile(r"^f(?:data)?sync\(.*<([\d.]+)>$")


def hand_off(program, call):
    """The line of one traced call, or None when it is not a hand-off."""
    if call.startswith(("recvfrom(", "recvmsg(", "read(")) and "POST /command" in call:
        action = ACTION.search(call)
        return f"command {action.group(1)} in" if action else None
    if call.startswith(("sendto(", "write(")) and "POST /v1/" in call:
        return "model request"
    if call.startswith("recvfrom(") and "text/event-stream" in call:
        return "model reply"
    if call.startswith("write(") and METHOD.search(call):
        kinds = KIND.findall(call)
        return f"{METHOD.search(call).group(1)} {' '.join(kinds)}".rstrip()
    if program == "host" and call.startswith("sendmsg(") and "HTTP/1.1 200" in call:
        return "command reply out"
    if program == "host" and call.startswith("sendmsg(") and REVISION.search(call):
        return f"event line {REVISION.search(call).group(1)} out"
    if program == "desktop" and call.startswith(("read(", "recvmsg(", "recvfrom(")) and REVISION.search(call):
        return f"event line {REVISION.search(call).group(1)} in"
    if call.startswith("execve("):
        return "start " + " ".join(call.split('"')[1:4:2])
    synced = SYNCED.match(call)
    if synced and float(synced.group(1)) >= 0.001:
        return f"sync {float(synced.group(1)) * 1000:.1f} ms"
    return None


def timeline(folder, since):
    """Prints the hand-offs of the traced programs from `since` (wall clock) on, in ms."""
    lines = []
    for program in ("host", "desktop"):
        with open(os.path.join(folder, program + ".trace"), encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.split(None, 2)
                if len(parts) < 3 or parts[2].startswith("<... resumed"):
                    continue
                try:
                    at = float(parts[1])
                except ValueError:
                    continue
                what = hand_off(program, parts[2].rstrip()) if at >= since else None
                if what:
                    lines.append((at, program, parts[0], what))
    for at, program, pid, what in sorted(lines):
        print(f"{(at - since) * 1000:9.1f} ms  {program:7} {pid:>7}  {what}")


class Samples:
    """The figures of one build: (seen, painted) pairs of the new sessions, Rounds of the rounds."""

    def __init__(self):
        self.opened, self.first, self.second = [], [], []

    def report(self, label):
        print(f"{label}: new session to its composer {milliseconds(s for s, _ in self.opened)}; "
              f"painted {milliseconds(p for _, p in self.opened)}")
        for name, rounds in (("first round (the agent starts)", self.first), ("next round", self.second)):
            print(f"{label}: {name} reply in the feed {milliseconds(r.seen for r in rounds)}; "
                  f"painted {milliseconds(r.painted for r in rounds)}")
            print(f"{label}: {name} over (the draft free again) {milliseconds(r.ended for r in rounds)}")
            print(f"{label}: {name} longest without a frame {milliseconds(r.gap for r in rounds)}; "
                  f"slowest answer of the window {milliseconds(r.slowest for r in rounds)}; "
                  f"resident memory at most {max(r.rss or 0 for r in rounds):.0f} MB")


def measure(args, programs, tries, samples, label, trace=None, profile=None):
    """Starts a desktop on a fresh bundle and runs `tries` tries; `programs`, another build's host
    and desktop (or None for this build's) to run in place of this build's."""
    bundle = harness.Bundle(args)
    bundle.use_programs(*programs)
    desktop = None
    server = None
    window = None
    tracers = []
    profiler = None
    try:
        project = harness.make_git_project(bundle.root)
        # Two rounds a try, in order; the model list and each session's title answered apart
        # whenever they are asked, since they race the round's first request.
        size = int(float(args.reply_kb) * 1024)
        server = harness.ModelServer(args.model_server, [harness.MODELS, harness.title_answer("Round trip")] + [
            answer(long_reply(i, size), int(float(args.reply_piece_kb) * 1024), int(args.reply_pace_ms))
            if size else answer(f"Answer {i}")
            for i in range(3 * tries + 8)], bundle.root)
        desktop, frames, window = start_desktop(bundle, project)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-round-trip")
        harness.wait_start_up_tab(window)

        for i in range(tries):
            if trace and i == tries - 1:
                # The last try runs under strace: the programs' hand-offs with their times.
                os.makedirs(trace, exist_ok=True)
                with open(os.path.join(bundle.data, "host.json"), encoding="utf-8") as f:
                    host_pid = int(json.load(f)["pid"])
                for name, pid in (("host", host_pid), ("desktop", desktop.pid)):
                    tracers.append(subprocess.Popen(
                        ["strace", "--seccomp-bpf", "-f", "-ttt", "-T", "-s", "3000", "-e",
                         "trace=execve,write,read,sendmsg,recvmsg,sendto,recvfrom,fsync,fdatasync,openat",
                         "-o", os.path.join(trace, name + ".trace"), "-p", str(pid)], stderr=subprocess.DEVNULL))
                time.sleep(1)
                traced = time.time()
                print(f"traced try starts {traced:.6f}", flush=True)
            shown, painted, field = new_session(window, frames)
            samples.opened.append((shown, painted))
            if profile and i == tries - 1:
                profiler = start_profile(desktop.pid, profile)
            samples.first.append(round_trip(window, field, frames, f"say {2 * i}", desktop.pid))
            samples.second.append(round_trip(window, field, frames, f"say {2 * i + 1}", desktop.pid))
            profiler = stop_profile(profiler)
            first, second = samples.first[-1], samples.second[-1]
            print(f"{label} try: new session {shown * 1000:.0f} ms, first round {first.seen * 1000:.0f} ms "
                  f"(no frame {first.gap * 1000 if first.gap is not None else -1:.0f} ms), next round "
                  f"{second.seen * 1000:.0f} ms (no frame {second.gap * 1000 if second.gap is not None else -1:.0f} ms, "
                  f"slowest answer {second.slowest * 1000:.0f} ms, over at {second.ended * 1000:.0f} ms), {second.rss:.0f} MB "
                  f"(load {load()})", flush=True)
        harness.screenshot(args.shots, "round-trip")
    except Exception:
        if desktop and window is not None:
            harness.screenshot(args.shots, "round-trip-failure")
            shown = harness.find_all(window, lambda a: harness.showing(a) and a.name)
            print("showing:", [(a.getRoleName(), a.name[:60]) for a in shown][:200])
        raise
    finally:
        stop_profile(profiler)
        for tracer in tracers:
            tracer.terminate()
            tracer.wait(10)
        if tracers:
            timeline(trace, traced)
        end_run(desktop, server, bundle)


def main():
    runs = int(harness.take_option("--runs", "10"))
    trace = harness.take_option("--trace")
    profile = harness.take_option("--perf")
    baseline = harness.take_option("--baseline-host")
    baseline_desktop = harness.take_option("--baseline-desktop")
    reply_kb = harness.take_option("--reply-kb", "0")
    reply_piece_kb = harness.take_option("--reply-piece-kb", "4")
    reply_pace_ms = harness.take_option("--reply-pace-ms", "0")
    args = harness.arguments()
    args.reply_kb = reply_kb
    args.reply_piece_kb = reply_piece_kb
    args.reply_pace_ms = reply_pace_ms
    loads = [load()]
    ours, theirs = Samples(), Samples()
    # In blocks of a few tries, one build after the other, so that both see the same load.
    block = 5 if baseline or baseline_desktop else runs
    done = 0
    while done < runs:
        tries = min(block, runs - done)
        last = done + tries >= runs
        if baseline or baseline_desktop:
            measure(args, (baseline, baseline_desktop), tries, theirs, "baseline")
        measure(args, (None, None), tries, ours, "this build", trace if last else None, profile if last else None)
        done += tries
        loads.append(load())
    print(f"load (1, 5, 15 min) over the run: {' | '.join(loads)}")
    if baseline or baseline_desktop:
        theirs.report("baseline")
    ours.report("this build")


main()
