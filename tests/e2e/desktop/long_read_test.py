"""A 5 MB agent reply a person reads, against the real desktop, host and agent with the scripted
model: once it has come, the reply's own list takes the keyboard's focus (the accessibility
bus's SetFocus, as Tab gives it), Page Down moves it on by less than a page, End brings its last
section on screen, where the accessibility bus reads it, and Home its first again; a click in
the middle of its scroll bar shows its middle. Screenshots of the middle and the end."""

import os
import time

import harness
import pyatspi
from harness import first, named, showing
from heavy_output_test import ScriptedSession, journal_holds
from load_probes import varied_markdown, streamed

SIZE = 5 * 1024 * 1024
LAST_WORDS = "These are the last words of the reply."
END, HOME, PAGE_DOWN = 0xFF57, 0xFF50, 0xFF56


def showing_text(window, pred):
    return first(window, lambda a: a.getRoleName() != "document frame" and pred(a.name) and showing(a))


def main():
    args = harness.arguments()
    slow = harness.SLOWDOWN
    reply = varied_markdown(SIZE) + f"\n\n## The last section\n\n{LAST_WORDS}\n"
    session = ScriptedSession(args, reply, [harness.title_answer("Long read"), streamed(reply, every_ms=20)])
    try:
        window = session.window
        session.send()
        harness.wait_for(lambda: journal_holds(session.bundle.root, SIZE), 90 * slow, "the whole reply in the journal")
        pages = harness.wait_for(lambda: named(window, "Message text"), 30 * slow, "the reply's list")
        harness.wait_for(lambda: showing_text(window, lambda n: n.startswith("Part 0")), 30 * slow, "the reply's start")
        # Settled: the whole text rendered.
        time.sleep(3)

        harness.act(pages, "SetFocus")
        harness.wait_for(lambda: pages.getState().contains(pyatspi.STATE_FOCUSED), 5 * slow, "the focus in the reply")
        top = pages.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        before = showing_text(window, lambda n: n.startswith("Part 0"))
        y_before = before.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y
        harness.key(PAGE_DOWN)
        # A page on, what was at the top has gone up by less than the list's height.
        harness.wait_for(lambda: before.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y < y_before,
                         5 * slow, "Page Down moving the reply")
        moved = y_before - before.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y
        assert 0 < moved < top.height, f"Page Down moved {moved} px in a list {top.height} px tall"

        started = time.monotonic()
        harness.key(END)
        last = harness.wait_for(lambda: showing_text(window, lambda n: LAST_WORDS in n), 10 * slow,
                                "the reply's last words on screen after End")
        print(f"End: the last section on screen after {time.monotonic() - started:.2f} s", flush=True)
        extents = last.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        assert top.y <= extents.y and extents.y + extents.height <= top.y + top.height + 1, \
            f"the last words at {extents.y}..{extents.y + extents.height}, the list at {top.y}..{top.y + top.height}"
        harness.screenshot(args.shots, "long-read-end")

        harness.key(HOME)
        harness.wait_for(lambda: showing_text(window, lambda n: n.startswith("Part 0")), 10 * slow,
                         "the reply's start after Home")

        # The middle: a click halfway down the list's scroll bar.
        bar = harness.wait_for(lambda: first(pages, lambda a: a.getRoleName() == "scroll bar"), 5 * slow, "the scroll bar")
        e = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, "b1c")
        harness.wait_for(lambda: not showing_text(window, lambda n: n.startswith("Part 0")), 10 * slow,
                         "the reply's middle")
        time.sleep(1)
        harness.screenshot(args.shots, "long-read-middle")
        assert session.desktop.proc.poll() is None, f"the desktop ended with {session.desktop.proc.returncode}"
    except Exception:
        if session.desktop and session.desktop.app:
            harness.screenshot(args.shots, "long-read-failure")
        raise
    finally:
        session.close()


if __name__ == "__main__":
    main()
