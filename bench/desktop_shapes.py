"""Replies of every content shape, size and piece size, as a person at the window feels them,
against the real desktop, host and agent with the scripted model streaming each reply at a
model's pace (one piece each --pace ms, the agent passing it on at its own). Run under its own
display:

    tests/e2e/desktop/run-desktop-test bench/desktop_shapes.py \
        --desktop build/ci/desktop/Brelk.Tov/Brelk.Tov --host ... --agent ... --model-server ... \
        --shots /tmp/shots [--baseline-desktop <another build's Brelk.Tov>] \
        [--shapes word,line,...] [--sizes 65536,1048576,5242880] [--pieces 1,4096,65536,204800] \
        [--pace 20] [--accessibility on,off] [--most-pieces 70000]

Each case is one reply of shape × size × piece size in a fresh bundle, with the window in the
accessibility tree (on) or out of it (off: the prompt goes through the host's API). Its figures:
the time from the prompt to the reply's start on screen (on only: found in the tree), the
slowest answer to an X ping and (on) to an accessibility query while the reply comes and for
--settle seconds after the agent's journal holds it, and the program's peak memory. A case of
more than --most-pieces pieces (5 MB in single bytes) is left out. With a
baseline, each case runs on the baseline and then on this build, one after the other, so both
see the same load; the machine's load is printed with each row.

The shapes and the texts are the tests' own (tests/e2e/desktop/load_probes.py: SHAPES, shaped).
"""

import re
import sys
import time

from desktop_bench import load
import harness  # noqa: E402  (desktop_bench puts it on the path)
from harness import first, showing  # noqa: E402
from heavy_output_test import ScriptedSession, journal_holds, make_project  # noqa: E402
from load_probes import SHAPES, InterfaceProbe, shaped, streamed  # noqa: E402


def numbers(text):
    return [int(part) for part in text.split(",") if part]


def one_case(args, shape, size, piece, accessible, pace, settle):
    """The figures of one reply: (start seconds or None, slowest ping, slowest query or None, MB)."""
    reply = shaped(shape, size)
    answers = [harness.title_answer("Shapes"), streamed(reply, piece=piece, every_ms=pace)]
    # What the agent writes of the reply to its journal: about its size (JSON escapes add more).
    written = int(len(reply.encode()) * 0.98)
    probe = session = None
    try:
        if accessible:
            session = ScriptedSession(args, reply, answers)
            window = session.window
            probe = InterfaceProbe(window, session.desktop.proc.pid)
            started = time.monotonic()
            session.send()
            # The first word the reply shows (a code fence's line shows nothing).
            shown = next(line for line in reply.split("\n") if line.strip() and not line.startswith("```"))
            head = re.search(r"\w+", shown).group(0)[:12]
            start = None
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                if start is None and first(window, lambda a: a.name.lstrip().startswith(head) and showing(a)):
                    start = time.monotonic() - started
                if journal_holds(session.bundle.root, written) and start is not None:
                    break
                time.sleep(0.2)
        else:
            session = harness.PlainWindowSession(args, make_project, answers, "sk-shapes")
            time.sleep(1)
            probe = InterfaceProbe(None, session.desktop.proc.pid)
            start = None
            session.send("Show it")
            harness.wait_for(lambda: journal_holds(session.bundle.root, written), 120, "the reply in the journal")
        end = time.monotonic() + settle
        while time.monotonic() < end:
            time.sleep(0.1)
        probe.stop()
        return start, probe.ping.value(), probe.query.value() if accessible else None, probe.rss_mb
    finally:
        if probe:
            probe.stop()
        if session:
            session.close()


def cell(value, unit="ms"):
    if value is None:
        return "-"
    return f"{value * 1000:.0f} {unit}" if unit == "ms" else f"{value:.2f} s"


def main():
    baseline = harness.take_option("--baseline-desktop")
    shapes = harness.take_option("--shapes", ",".join(SHAPES)).split(",")
    sizes = numbers(harness.take_option("--sizes", "65536,1048576,5242880"))
    pieces = numbers(harness.take_option("--pieces", "65536"))
    pace = int(harness.take_option("--pace", "20"))
    settle = float(harness.take_option("--settle", "3"))
    modes = harness.take_option("--accessibility", "on,off").split(",")
    most = int(harness.take_option("--most-pieces", "70000"))
    args = harness.arguments()
    own = args.desktop
    builds = [("baseline", baseline), ("this", own)] if baseline else [("this", own)]
    print(f"load before: {load()}", flush=True)
    print("| shape | size | piece | accessibility | build | start shown | slowest X ping | slowest query | memory | load |")
    print("|---|---:|---:|---|---|---:|---:|---:|---:|---|")
    for shape in shapes:
        for size in sizes:
            for piece in pieces:
                if piece > size or size / piece > most:
                    continue
                for mode in modes:
                    for name, program in builds:
                        args.desktop = program
                        try:
                            start, ping, query, memory = one_case(args, shape, size, piece, mode == "on", pace, settle)
                            row = f"{cell(start, 's')} | {cell(ping)} | {cell(query)} | {memory:.0f} MB"
                        except Exception as failure:  # noqa: BLE001 (a case that fails is a figure too)
                            row = f"failed: {str(failure)[:60]} | | |"
                        print(f"| {shape} | {size} | {piece} | {mode} | {name} | {row} | {load()} |", flush=True)
    args.desktop = own


if __name__ == "__main__":
    sys.exit(main())
