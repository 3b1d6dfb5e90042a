"""What a key costs in a session's composer as the draft grows, against the real desktop and
host. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_typing.py \
        --desktop build/ci/desktop/Brelk.Tov/Brelk.Tov --host ... --agent ... \
        --shots /tmp/shots [--baseline-desktop <another build's Brelk.Tov>] [--sizes 1000,10000,100000]
        [--limit 300]

For each build the draft is typed (words and spaces, no line break: the tests' own draft_text)
up to each size in bursts of 1,000 keys; there, ten bursts of 100 keys are timed from the first
key to the last read back, and the median per key is the figure, with the slowest X ping and
accessibility query meanwhile. A build that takes more than --limit seconds to reach a size is
left there. The draft is read back over the accessibility bus, so the bridge is on.
"""

import statistics
import sys
import time

from desktop_bench import load
import harness  # noqa: E402  (desktop_bench puts it on the path)
import pyatspi  # noqa: E402
from load_probes import InterfaceProbe, composer_desktop, draft_text  # noqa: E402

BURST = 100
FILL = 1000


def length_of(field):
    return field.queryText().characterCount


def typed(field, count, secs):
    harness.wait_for(lambda: length_of(field) >= count, secs, f"{count} characters typed")


def run(args, sizes, limit):
    """[(size, ms a key or None, slowest ping, slowest query)] of one build."""
    bundle = harness.Bundle(args)
    desktop = None
    rows = []
    try:
        desktop, window, field = composer_desktop(bundle)
        text = draft_text(max(sizes) + 10 * BURST)
        at = 0
        started = time.monotonic()
        for size in sizes:
            try:
                while at + FILL <= size - 10 * BURST:
                    if time.monotonic() - started > limit:
                        raise TimeoutError
                    pyatspi.Registry.generateKeyboardEvent(0, text[at:at + FILL], pyatspi.KEY_STRING)
                    at += FILL
                    typed(field, at, limit)
                while at < size - 10 * BURST:
                    pyatspi.Registry.generateKeyboardEvent(0, text[at], pyatspi.KEY_STRING)
                    at += 1
                typed(field, at, limit)
                probe = InterfaceProbe(window, desktop.proc.pid)
                took = []
                for _ in range(10):
                    begun = time.monotonic()
                    pyatspi.Registry.generateKeyboardEvent(0, text[at:at + BURST], pyatspi.KEY_STRING)
                    at += BURST
                    typed(field, at, limit)
                    took.append((time.monotonic() - begun) / BURST)
                probe.stop()
                rows.append((size, statistics.median(took), probe.ping.value(), probe.query.value()))
            except (TimeoutError, AssertionError):
                rows.append((size, None, None, None))
                break
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()
    return rows


def main():
    baseline = harness.take_option("--baseline-desktop")
    sizes = [int(s) for s in harness.take_option("--sizes", "1000,10000,100000").split(",")]
    limit = float(harness.take_option("--limit", "300"))
    args = harness.arguments()
    builds = [("baseline", baseline), ("this", args.desktop)] if baseline else [("this", args.desktop)]
    print("| build | draft | ms a key | slowest X ping | slowest query | load |")
    print("|---|---:|---:|---:|---:|---|")
    for name, program in builds:
        args.desktop = program
        for size, per_key, ping, query in run(args, sizes, limit):
            if per_key is None:
                print(f"| {name} | {size} | not reached within {limit:.0f} s | | | {load()} |", flush=True)
            else:
                print(f"| {name} | {size} | {per_key * 1000:.2f} | {ping * 1000:.0f} ms | {query * 1000:.0f} ms | {load()} |",
                      flush=True)


if __name__ == "__main__":
    sys.exit(main())
