"""A long draft typed into a session's composer, against the real desktop and host: 10,000
printable characters (words and spaces, no line break) typed in bursts of 100 keys. Every key
lands, the window answers every X ping and accessibility query within 250 ms meanwhile, and what
a key costs does not grow with the draft: the time a burst takes to read back at 10,000
characters is within 1.5 times its time at 1,000 (each figure the median of ten bursts)."""

import statistics
import time

import harness
import pyatspi
from load_probes import InterfaceProbe, composer_desktop, draft_text

TOTAL = 10_000
BURST = 100
STALL_LIMIT = 0.25
GROWTH_LIMIT = 1.5


def length_of(field):
    return field.queryText().characterCount


def type_bursts(field, text, probe_every=None):
    """Types `text` in bursts of BURST keys, each once the last one has read back: the seconds
    each burst took."""
    took = []
    for at in range(0, len(text), BURST):
        burst = text[at:at + BURST]
        started = time.monotonic()
        pyatspi.Registry.generateKeyboardEvent(0, burst, pyatspi.KEY_STRING)
        harness.wait_for(lambda: length_of(field) >= at + len(burst), 60 * harness.SLOWDOWN,
                         f"the burst at {at} typed")
        took.append(time.monotonic() - started)
    return took


def main():
    args = harness.arguments()
    slow = harness.SLOWDOWN
    bundle = harness.Bundle(args)
    desktop = probe = None
    try:
        desktop, window, field = composer_desktop(bundle)
        text = draft_text(TOTAL)
        probe = InterfaceProbe(window, desktop.proc.pid)
        took = type_bursts(field, text)
        probe.stop()
        typed = field.queryText().getText(0, -1)
        per_key = [t / BURST * 1000 for t in took]
        first = statistics.median(per_key[:10])
        near_end = statistics.median(per_key[-10:])
        probe.report(f"{TOTAL} characters typed: {first:.2f} ms a key at 1,000, {near_end:.2f} ms at {TOTAL:,} "
                     f"({near_end / first:.2f} times); ")
        harness.screenshot(args.shots, "long-draft")
        assert typed == text, f"the draft reads back {len(typed)} characters, not the {len(text)} typed"
        probe.check(STALL_LIMIT * slow)
        assert near_end <= GROWTH_LIMIT * first, (f"a key costs {near_end:.2f} ms at {TOTAL:,} characters, "
                                                  f"{first:.2f} ms at 1,000")
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "long-draft-failure")
        raise
    finally:
        if probe:
            probe.stop()
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
