"""A reply that is one 1 MB word (minified data: no space, no line break) streamed in 64 KiB
pieces at a model's pace, against the real desktop, host and agent with the scripted model: its
start is on screen within 2 s of the prompt, and the window's interface thread answers every X
ping and accessibility query within 250 ms until the whole reply has come and settled. A
screenshot of the reply."""

import os
import time

import harness
from harness import first, showing
from heavy_output_test import ScriptedSession, journal_holds
from load_probes import InterfaceProbe, shaped, streamed

SIZE = 1024 * 1024
PIECE = 64 * 1024
STALL_LIMIT = 0.25
START_LIMIT = 2.0
PACE_MS = int(os.environ.get("HEAVY_PACE_MS", "100"))


def main():
    args = harness.arguments()
    slow = harness.SLOWDOWN
    reply = shaped("word", SIZE)
    session = ScriptedSession(args, reply, [harness.title_answer("One long word"),
                                            streamed(reply, piece=PIECE, every_ms=PACE_MS)])
    with session.watched(args.shots, "long-word"):
        window = session.window
        probe = session.probe = InterfaceProbe(window, session.desktop.proc.pid)
        time.sleep(0.5)
        started = time.monotonic()
        session.send()
        head = reply[:24]
        harness.wait_for(lambda: first(window, lambda a: a.name.startswith(head) and showing(a)),
                         30 * slow, "the reply's start on screen")
        start = time.monotonic() - started
        harness.wait_for(lambda: journal_holds(session.bundle.root, SIZE), 90 * slow, "the whole reply in the journal")
        probe.settle_and_stop(f"1 MB word: start shown after {start:.2f} s; ")
        harness.screenshot(args.shots, "long-word")
        assert session.desktop.proc.poll() is None, f"the desktop ended with {session.desktop.proc.returncode}"
        assert start <= START_LIMIT * slow, f"the start showed after {start:.1f} s"
        probe.check(STALL_LIMIT * slow)


if __name__ == "__main__":
    main()
