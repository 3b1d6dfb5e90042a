"""A 5 MB agent reply of ordinary Markdown (headings, paragraphs, lists, code blocks, tables and
links; some 68,000 lines) streamed in 64 KiB pieces, against the real desktop, host and agent
with the scripted model: its start reads at once, the whole has come within 5 s, the window's
interface thread answers every X ping and accessibility query within 250 ms meanwhile and the
program's resident memory stays within 400 MB. Then the same reply with the accessibility bridge
off (the window out of the accessibility tree, the round sent to the start-up session through the
host's API): every X ping is answered within 250 ms and memory stays within 400 MB. Screenshots of
both replies."""

import os
import time

import harness
from harness import first, named, showing
from heavy_output_test import ScriptedSession, journal_holds, make_project
from load_probes import InterfaceProbe, streamed, varied_markdown

SIZE = 5 * 1024 * 1024
STALL_LIMIT = 0.25
MEMORY_LIMIT_MB = 400
# A model streams: one 64 KiB piece each PACE_MS, the whole in some 8 s.
PACE_MS = int(harness.os.environ.get("HEAVY_PACE_MS", "100"))


def without_accessibility(args, reply):
    """The reply streamed to the start-up session of a window with the accessibility bridge off:
    only X reaches it."""
    slow = harness.SLOWDOWN
    session = probe = None
    try:
        session = harness.PlainWindowSession(args, make_project, [harness.title_answer("Heavy markdown"),
                                                                  streamed(reply, every_ms=PACE_MS)], "sk-heavy-markdown")
        # The window's first tab shows the start-up session once the host's first snapshot is in.
        time.sleep(1)
        probe = InterfaceProbe(None, session.desktop.proc.pid)
        session.send("Show it")
        harness.wait_for(lambda: journal_holds(session.bundle.root, SIZE), 60 * slow, "the whole reply in the journal")
        probe.settle_and_stop("5 MB of Markdown, accessibility off: ")
        harness.screenshot(args.shots, "heavy-markdown-no-accessibility")
        assert session.desktop.proc.poll() is None, f"the desktop ended with {session.desktop.proc.returncode}"
        probe.check(STALL_LIMIT * slow)
        assert slow > 1 or probe.rss_mb <= MEMORY_LIMIT_MB, f"{probe.rss_mb:.0f} MB"
    except Exception:
        if session:
            harness.print_logs(session.bundle)
        raise
    finally:
        if probe:
            probe.stop()
        if session:
            session.close()


def main():
    args = harness.arguments()
    slow = harness.SLOWDOWN
    reply = varied_markdown(SIZE)
    session = ScriptedSession(args, reply, [harness.title_answer("Heavy markdown"), streamed(reply, every_ms=PACE_MS)])
    probe = None
    try:
        window = session.window
        probe = InterfaceProbe(window, session.desktop.proc.pid)
        time.sleep(0.5)
        started = time.monotonic()
        session.send()

        def start_shown():
            return named(window, "Message text") and first(window, lambda a: a.name.startswith("Part 0")
                                                              and showing(a))

        harness.wait_for(start_shown, 20 * slow, "the reply's start")
        start = time.monotonic() - started
        harness.wait_for(lambda: journal_holds(session.bundle.root, SIZE), 60 * slow, "the whole reply in the journal")
        # After the model's last piece.
        whole = time.monotonic() - started - (len(reply) // (64 * 1024) + 1) * PACE_MS / 1000
        probe.settle_and_stop(f"5 MB of Markdown: start shown after {start:.1f} s, whole {whole:.1f} s after the model's end; ")
        harness.screenshot(args.shots, "heavy-markdown")
        assert start <= 3 * slow, f"the start showed after {start:.1f} s"
        assert whole <= 5 * slow, f"the whole reply came {whole:.1f} s after the model's end"
        probe.check(STALL_LIMIT * slow)
        # A sanitized build's memory (shadow, freed blocks held back) says nothing of the program's.
        assert slow > 1 or probe.rss_mb <= MEMORY_LIMIT_MB, f"{probe.rss_mb:.0f} MB"
    except Exception:
        if session.desktop and session.desktop.app:
            harness.screenshot(args.shots, "heavy-markdown-failure")
        raise
    finally:
        if probe:
            probe.stop()
        session.close()
    without_accessibility(args, reply)


if __name__ == "__main__":
    main()
