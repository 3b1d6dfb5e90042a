"""What was typed survives kill -9 of the desktop however soon after the last key it comes: in a
session's composer and in an unsaved text file tab, words are typed, the desktop is killed 0, 50
and 200 ms after the last key reads back, and the desktop started again shows every typed key.
Prints how many characters each kill lost (the worst is the figure to compare)."""

import os
import signal
import time

import harness
import pyatspi

# The kill's delay after the last key, in milliseconds.
DELAYS = [0, 50, 200]


def text_of(field):
    return field.queryText().getText(0, -1)


def type_words(field, words):
    """Types the words where the caret is; the field's whole text then."""
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the field")
    before = text_of(field)
    pyatspi.Registry.generateKeyboardEvent(0, words, pyatspi.KEY_STRING)
    harness.wait_for(lambda: len(text_of(field)) == len(before) + len(words) and words in text_of(field), 10,
                     f"{words!r} typed")
    return text_of(field)


def lost(expected, got):
    """How many typed characters are missing from what came back: what lies between the start
    and the end the two texts share."""
    shorter = min(len(expected), len(got))
    start = 0
    while start < shorter and expected[start] == got[start]:
        start += 1
    end = 0
    while end < shorter - start and expected[-1 - end] == got[-1 - end]:
        end += 1
    return len(expected) - start - end


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    losses = []
    try:
        project = harness.make_git_project(bundle.root, "journal-project", {"notes.txt": "notes\n"})

        def start():
            started = harness.Desktop(bundle.desktop, "--project", project)
            window = started.window("Brelk TOV (Portable)", 30)
            harness.wait_start_up_tab(window)
            return started, window

        for place in ("composer", "text file"):
            for delay in DELAYS:
                desktop, window = start()
                field = harness.composer(window) if place == "composer" else harness.open_from_files(window, "notes.txt")
                expected = type_words(field, f" kill {delay} ms")
                time.sleep(delay / 1000)
                os.kill(desktop.proc.pid, signal.SIGKILL)
                desktop.proc.wait(10)
                desktop, window = start()
                field = harness.composer(window) if place == "composer" else harness.open_from_files(window, "notes.txt")
                # What comes back comes within the wait; then it is compared.
                try:
                    harness.wait_for(lambda: text_of(field) == expected, 10, "the typed text back")
                except AssertionError:
                    pass
                got = text_of(field)
                losses.append((place, delay, lost(expected, got)))
                print(f"{place}, kill {delay} ms after the last key: {losses[-1][2]} characters lost "
                      f"(typed {expected!r}, back {got!r})")
                desktop.stop()
                desktop = None
        worst = max(loss for _, _, loss in losses)
        print(f"worst loss: {worst} characters")
        assert worst == 0, f"typed text lost: {losses}"
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "draft-journal-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
