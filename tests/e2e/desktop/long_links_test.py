"""A reply that is 1 MB of Markdown links on one line (no line break: a generated index, a list
of references), the first one to a file of the project, streamed in 64 KiB pieces at a model's
pace, against the real desktop, host and agent with the scripted model: its start is on screen
within 2 s of the prompt, the window's interface thread answers every X ping and accessibility
query within 250 ms until the whole reply has come and settled, and a click on the first link
still opens the file's tab. Screenshots while the reply streams and at its end."""

import os
import time

import harness
from harness import first, showing, wait_named
from heavy_output_test import ScriptedSession, journal_holds
from load_probes import InterfaceProbe, shaped, streamed
import pyatspi

SIZE = 1024 * 1024
PIECE = 64 * 1024
STALL_LIMIT = 0.25
START_LIMIT = 2.0
PACE_MS = int(os.environ.get("HEAVY_PACE_MS", "20"))
FIRST = "[main.c](src/main.c) "


def main():
    args = harness.arguments()
    slow = harness.SLOWDOWN
    reply = FIRST + shaped("links", SIZE - len(FIRST))
    session = ScriptedSession(args, reply, [harness.title_answer("Many links"),
                                            streamed(reply, piece=PIECE, every_ms=PACE_MS)])
    with session.watched(args.shots, "long-links"):
        os.makedirs(os.path.join(session.project, "src"))
        with open(os.path.join(session.project, "src", "main.c"), "w", encoding="utf-8") as f:
            f.write("int main(void) { return 0; }\n")
        window = session.window
        probe = session.probe = InterfaceProbe(window, session.desktop.proc.pid)
        time.sleep(0.5)
        started = time.monotonic()
        session.send()
        head = "main.c module"
        start_block = lambda: first(window, lambda a: a.name.startswith(head) and showing(a))
        harness.wait_for(start_block, 30 * slow, "the reply's start on screen")
        start = time.monotonic() - started
        harness.screenshot(args.shots, "long-links-streaming")
        harness.wait_for(lambda: journal_holds(session.bundle.root, int(SIZE * 0.98)), 90 * slow,
                         "the whole reply in the journal")
        probe.settle_and_stop(f"1 MB of links: start shown after {start:.2f} s; ")
        harness.screenshot(args.shots, "long-links")
        assert session.desktop.proc.poll() is None, f"the desktop ended with {session.desktop.proc.returncode}"
        assert start <= START_LIMIT * slow, f"the start showed after {start:.1f} s"
        probe.check(STALL_LIMIT * slow)

        # The reply starts with the file's link: a click on its first characters opens its tab.
        block = harness.wait_for(start_block, 10 * slow, "the reply's first block")
        e = block.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(e.x + 12, e.y + min(10, e.height // 2), "b1c")
        wait_named(window, "Close tab \u00b7 main.c", 30 * slow)
        print("the first link opened the tab main.c")


if __name__ == "__main__":
    main()
