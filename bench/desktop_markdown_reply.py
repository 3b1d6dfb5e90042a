"""A long Markdown reply as a person at the window meets it, against the real desktop, host and
agent with the scripted model server on loopback streaming it as a model does: in deltas of a few
tokens (--delta-bytes, 8 to 48 bytes by default), one each --delta-every-ms (0: as fast as the
agent reads them, at its own pace). Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_markdown_reply.py \
        --desktop build/ci/desktop/Brelk.Tov/Brelk.Tov \
        --host build/ci/host/brelk-tov-host/brelk-tov-host \
        --agent build/ci/agent/brelk-code/brelk-code \
        --model-server build/ci/tests/support/brelk-scripted-model-server \
        --shots /tmp/shots [--runs 10] [--reply-kb 100] [--baseline-kb 1] [--delta-bytes 8-48]
        [--delta-every-ms 0] [--busy 0] [--busy-sessions each|one] [--baseline-desktop <another build's Brelk.Tov>]
        [--baseline-host <another build's brelk-tov-host>] [--perf <file>]

Each try opens a new session, has one short round in it (the agent started), then sends two
prompts in turn, their order alternating from try to try: one answered with --reply-kb KB of
ordinary Markdown (headings, paragraphs, nested lists, code fences, tables, quotes and links, as
a model writes them) and one with --baseline-kb KB of the same (the baseline of the same run).
Each reply ends with a short section of its own last words. Figures of each round, from Enter:
- start shown: the first frame from the moment the last look that did not see the reply's text
  in the feed began (the window answers a look at some moment inside it; a look's end would pass
  over a frame drawn while the answer travelled back), and not before the first text after Enter
  other than the prompt reached the view, as the desktop's log says: a look the window answers
  late spans frames drawn before the text came. The feed follows the end of a reply taller than
  the window, so any of its text;
- whole shown: the first frame after the blocks of the reply's whole text reached the view, as
  the desktop's log says ("brelk.tov.markdown"); nothing looks at the window meanwhile, as a look
  is a task of its interface thread. A desktop that does not say is timed by looks for the last
  words instead, as the start is. A long reply, once over, shows from its start in a list of its
  own that lays out only the blocks in view; its list is then given the focus and End, as a
  reader does, until its last words show;
- whole shown after the model's end: the same frame from the moment the scripted model server
  wrote the reply's last byte (it says when, BRELK_MODEL_SERVER_ANSWERS). This is the program's
  own share: the stream before it is the model's time, which for the stand-in on this machine
  grows with the load, while a model's stream comes from elsewhere and at the model's pace;
- the longest stretch without a frame from Enter to the whole shown, and the slowest answer of
  the window to a look meanwhile (how long its interface thread kept a person waiting).
The machine's load (1, 5 and 15 minutes) is printed with every try; --busy N runs N busy
processes beside the tries (a parallel load on other cores), each in a session of its own, or with
--busy-sessions one all in one (as a build started from a terminal). With --baseline-desktop or
--baseline-host (or both), the tries run in blocks of five with that build's programs (the host
with the module beside it) and with this one's, one after the other, the first of the two turning
from block to block, and both are reported. With --perf, this build's
last long round runs under `perf record` on the desktop, written to that file.
"""

import json
import os
import random
import signal
import statistics
import subprocess
import sys
import time

from desktop_bench import (Answers, child_count, children, end_run, load, new_replies, poll, start_desktop,
                           start_profile, stop_profile, type_text)
import harness  # noqa: E402  (desktop_bench puts it on the path)
import pyatspi  # noqa: E402
from load_probes import varied_markdown  # noqa: E402

RETURN = 0xFF0D
END = 0xFF57
DRAFT = "Describe the task\u2026"


def last_words(number):
    return f"These are the last words of answer {number}."


def reply_text(number, size):
    """About `size` bytes of ordinary Markdown starting with "Answer <number>." and ending with its
    last words, after a code block: a block of their own, which a reader hears whole."""
    return (varied_markdown(size, seed=number, start=f"Answer {number}.") +
            f"\n\n```text\nThe end.\n```\n\n{last_words(number)}\n")


def deltas(text, low, high, seed):
    """`text` in pieces of `low` to `high` characters, the same for the same seed."""
    rng = random.Random(seed)
    pieces, at = [], 0
    while at < len(text):
        size = rng.randint(low, high)
        pieces.append(text[at:at + size])
        at += size
    return pieces


def streamed(text, low, high, every_ms, seed):
    """The scripted model's answer streaming `text` as a model does, a few tokens a delta."""
    events = [json.dumps({"choices": [{"delta": {"role": "assistant", "content": ""}}], "model": "m1"})]
    events += [json.dumps({"choices": [{"delta": {"content": piece}}], "model": "m1"})
               for piece in deltas(text, low, high, seed)]
    events.append(json.dumps({"choices": [{"delta": {}, "finish_reason": "stop"}], "model": "m1"}))
    return {"sse": events, "every_ms": every_ms}


def composer(window):
    return harness.named(window, DRAFT, "text")


def feed_list(window):
    """The feed of the tab shown: the tabs before it keep theirs in the tree, not showing."""
    return harness.first(window, lambda a: a.getRoleName() == "list" and a.name == "Session" and harness.showing(a))


def reply_names(feed):
    return {row.name for row in new_replies(feed, set())}


def showing_label(acc, pred, depth=8):
    """A label under `acc` whose name fits `pred` and that is on screen, or None."""
    if depth == 0:
        return None
    for child in children(acc):
        try:
            if child is None:
                continue
            if child.getRoleName() == "label" and pred(child.name) and harness.showing(child):
                return child
        except Exception:
            continue
        found = showing_label(child, pred, depth - 1)
        if found is not None:
            return found
    return None


def reply_list(acc, depth=8):
    """The list of a long reply's blocks under its row, or None for a reply shown whole."""
    if depth == 0:
        return None
    for child in children(acc):
        try:
            if child is not None and child.getRoleName() == "document frame" and child.name == "Message text":
                return child
        except Exception:
            continue
        found = reply_list(child, depth - 1)
        if found is not None:
            return found
    return None


def round_over(window):
    return not harness.named(window, "Cancel round", "push button") and harness.named(window, "Send", "push button")


class Round:
    def __init__(self, start, whole, gap, slowest, after_model=None):
        self.start, self.whole, self.gap, self.slowest = start, whole, gap, slowest
        self.after_model = after_model


def press_enter(field, prompt):
    """Presses Enter in the composer holding `prompt`; the moment of the press the window took (the
    composer handed its text on). A key lost under load is pressed again, timed from then."""
    for _ in range(3):
        started = time.monotonic()
        pyatspi.Registry.generateKeyboardEvent(RETURN, None, pyatspi.KEY_SYM)
        end = started + 3
        while time.monotonic() < end:
            try:
                if field.queryText().getText(0, -1) != prompt:
                    return started
            except Exception:
                pass
            time.sleep(0.002)
    raise AssertionError(f"Enter did not send {prompt!r}")


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def one_round(window, field, frames, answers, prompt, number, chars):
    """Types `prompt`, presses Enter and times the reply of `number`, `chars` long, to its start and
    its end shown."""
    type_text(field, prompt)
    feed = harness.wait_for(lambda: feed_list(window), 10, "the feed")
    before = reply_names(feed)
    slowest = []
    probe = lambda: child_count(feed)  # noqa: E731
    last = last_words(number)
    # A desktop that says when a text's blocks reach the view is timed by that; else by looks.
    stamped = frames.stamps_blocks()
    started = press_enter(field, prompt)

    def start_shown():
        rows = new_replies(feed, before)
        # The feed follows the end of a reply taller than it, so the text on screen may be any.
        return bool(rows) and showing_label(rows[-1], lambda n: bool(n.strip())) is not None

    failed, _ = poll(start_shown, 120, f"the start of answer {number}", slowest=slowest, probe=probe,
                     since=started)
    # A look the window answers late spans frames drawn before the text came: the text reached the
    # view no sooner than its blocks did (a desktop that says so), the prompt's own aside.
    reached = frames.first_blocks(started, utf16_length(prompt)) if stamped else None
    start_frame = frames.first_after(max(failed, reached) if reached else failed)
    whole = None
    if stamped:
        # Nothing looks at the window meanwhile: a look is a task of its interface thread. The
        # reply's row may keep its text without the final line break.
        whole = frames.blocks_shown(started, chars - 2, chars, 120)
        if whole is None:
            raise AssertionError(f"the blocks of answer {number} never reached the view")
        whole = frames.first_after(whole)

    def end_shown():
        rows = new_replies(feed, before)
        return bool(rows) and showing_label(rows[-1], lambda n: last in n) is not None

    def end_reachable():
        # Over, the reply is its final row; a long one is asked for its end as a reader does.
        if end_shown():
            return True
        if not round_over(window):
            return False
        rows = new_replies(feed, before)
        pages = reply_list(rows[-1]) if rows else None
        if pages is None:
            return False
        harness.act(pages, "SetFocus")
        harness.wait_for(lambda: pages.getState().contains(pyatspi.STATE_FOCUSED), 5, "the focus in the reply")
        harness.key(END)
        return "asked"

    # The last words show, or the reply is given End until they do: for a desktop timed by its
    # looks, the first frame from the last look that did not see them; the end is not shown before
    # the start, so looks for it go on from those for the start.
    failed, _ = poll(end_reachable, 120, f"the end of answer {number}", slowest=slowest, probe=probe,
                     since=failed)
    # A list asked for its end before its last blocks came stays where that end was: asked again
    # each second, as a reader presses End again.
    for _ in range(30):
        if end_shown():
            break
        try:
            failed, _ = poll(end_shown, 1, f"the last words of answer {number}", slowest=slowest, probe=probe,
                             since=failed)
            break
        except AssertionError:
            rows = new_replies(feed, before)
            pages = reply_list(rows[-1]) if rows else None
            if pages is not None:
                harness.act(pages, "SetFocus")
                failed = time.monotonic()
                harness.key(END)
    else:
        raise AssertionError(f"no last words of answer {number}")
    end_frame = whole if stamped else frames.first_after(failed)
    gap = frames.longest_gap(started, end_frame) if end_frame else None
    poll(lambda: round_over(window), 120, "the round's end", every=0.01)
    model_end = answers.sent_whole(started, chars)
    return Round((start_frame - started) if start_frame else None, (end_frame - started) if end_frame else None,
                 gap, max(slowest), (end_frame - model_end) if end_frame and model_end else None)


def new_session(window):
    """Presses "+" and waits for the new tab's empty composer; the composer."""
    field = harness.wait_for(lambda: composer(window), 10, "the composer")
    type_text(field, "draft")
    plus = harness.wait_named(window, "+", role="push button")
    harness.act(plus, "Press")

    def ready():
        try:
            return (not field.queryText().getText(0, -1)) and harness.showing(field) and harness.enabled(field)
        except Exception:
            return False

    harness.wait_for(ready, 30, "the new session's composer")
    return field


class Samples:
    def __init__(self):
        self.long, self.short = [], []


def spread(values):
    values = [v * 1000 for v in values if v is not None]
    if not values:
        return "no samples"
    return f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f}, {len(values)} runs)"


def report(label, samples, long_kb, short_kb):
    for name, rounds in ((f"{long_kb} KB reply", samples.long), (f"{short_kb} KB reply (baseline)", samples.short)):
        print(f"{label}: {name}: start shown {spread(r.start for r in rounds)}; "
              f"whole shown {spread(r.whole for r in rounds)}; "
              f"whole shown after the model sent its end {spread(r.after_model for r in rounds)}; "
              f"longest without a frame {spread(r.gap for r in rounds)}; "
              f"slowest answer of the window {spread(r.slowest for r in rounds)}")
    if samples.long and samples.short:
        ratios = [a.whole / b.whole for a, b in zip(samples.long, samples.short) if a.whole and b.whole]
        if ratios:
            print(f"{label}: whole shown, long over baseline: median {statistics.median(ratios):.2f}x "
                  f"(min {min(ratios):.2f}, max {max(ratios):.2f})")


def measure(args, programs, tries, first_try, samples, label, profile=None):
    """Runs `tries` tries on a fresh bundle with `programs`, a host and a desktop (None: this
    build's)."""
    bundle = harness.Bundle(args)
    bundle.use_programs(*programs)
    desktop = server = profiler = window = None
    low, high = (int(v) for v in args.delta_bytes.split("-"))
    try:
        project = harness.make_git_project(bundle.root)
        script = [harness.MODELS, harness.title_answer("Markdown reply")]
        order = []
        for i in range(first_try, first_try + tries):
            # A warm-up round, then the long and the short reply in an order that alternates.
            script.append(harness.model_answer(f"Ready {i}"))
            pair = [("long", 2 * i, reply_text(2 * i, int(args.reply_kb * 1024))),
                    ("short", 2 * i + 1, reply_text(2 * i + 1, int(args.baseline_kb * 1024)))]
            if i % 2:
                pair.reverse()
            order.append(pair)
            for _, number, text in pair:
                script.append(streamed(text, low, high, args.delta_every_ms, number))
        answers = Answers(os.path.join(bundle.root, "model-answers.txt"))
        server = harness.ModelServer(args.model_server, script, bundle.root, env=answers.env())
        desktop, frames, window = start_desktop(bundle, project)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-markdown-reply")
        harness.wait_start_up_tab(window)
        for k, (i, pair) in enumerate(zip(range(first_try, first_try + tries), order)):
            field = new_session(window)
            type_text(field, "ready")
            press_enter(field, "ready")
            feed = harness.wait_for(lambda: feed_list(window), 10, "the feed")
            harness.wait_for(lambda: showing_label(feed, lambda n: n == f"Ready {i}"), 60, "the warm-up reply")
            poll(lambda: round_over(window), 60, "the warm-up round's end", every=0.01)
            line = []
            for kind, number, text in pair:
                if profile and kind == "long" and k == len(order) - 1:
                    profiler = start_profile(desktop.pid, profile)
                result = one_round(window, field, frames, answers, f"say {number}", number, utf16_length(text))
                profiler = stop_profile(profiler)
                (samples.long if kind == "long" else samples.short).append(result)
                after = f"{result.after_model * 1000:.0f}" if result.after_model is not None else "?"
                line.append(f"{kind} start {result.start * 1000:.0f} ms, whole {result.whole * 1000:.0f} ms, "
                            f"{after} ms after the model's end (no frame {result.gap * 1000:.0f} ms, slowest answer {result.slowest * 1000:.0f} ms)")
            print(f"{label} try: {'; '.join(line)} (load {load()})", flush=True)
        harness.screenshot(args.shots, "markdown-reply-" + label.replace(" ", "-"))
    except Exception:
        if desktop and window is not None:
            harness.screenshot(args.shots, "markdown-reply-failure")
        raise
    finally:
        stop_profile(profiler)
        end_run(desktop, server, bundle)


def busy_processes(count, one_session):
    """`count` processes that keep a core busy each: in sessions of their own, as many programs
    are, or in one session, as a build started from a terminal is. The kernel's scheduler shares
    the processors between sessions first (autogroup), so the first weighs as `count` programs
    beside the desktop and the second as one."""
    spin = [sys.executable, "-c", "while True: pass"]
    if one_session and count:
        command = " ".join(f'"{part}"' for part in spin)
        return [subprocess.Popen(["sh", "-c", f"for i in $(seq {count}); do {command} & done; wait"],
                                 stdin=subprocess.DEVNULL, start_new_session=True)]
    return [subprocess.Popen(spin, stdin=subprocess.DEVNULL, start_new_session=True) for _ in range(count)]


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    runs = int(harness.take_option("--runs", "10"))
    profile = harness.take_option("--perf")
    baseline_desktop = harness.take_option("--baseline-desktop")
    baseline_host = harness.take_option("--baseline-host")
    baseline = (baseline_host, baseline_desktop) if baseline_host or baseline_desktop else None
    reply_kb = float(harness.take_option("--reply-kb", "100"))
    baseline_kb = float(harness.take_option("--baseline-kb", "1"))
    delta_bytes = harness.take_option("--delta-bytes", "8-48")
    delta_every_ms = int(harness.take_option("--delta-every-ms", "0"))
    busy = int(harness.take_option("--busy", "0"))
    one_session = harness.take_option("--busy-sessions", "each") == "one"
    args = harness.arguments()
    args.reply_kb, args.baseline_kb = reply_kb, baseline_kb
    args.delta_bytes, args.delta_every_ms = delta_bytes, delta_every_ms
    loads = [load()]
    workers = busy_processes(busy, one_session)
    try:
        ours, theirs = Samples(), Samples()
        block = 5 if baseline else runs
        done = 0
        while done < runs:
            tries = min(block, runs - done)
            last = done + tries >= runs
            # Which build goes first turns from block to block, so that a load that rises or
            # falls over the run weighs on both alike.
            if baseline and (done // block) % 2 == 0:
                measure(args, baseline, tries, done, theirs, "baseline")
            measure(args, (None, None), tries, done, ours, "this build", profile if last else None)
            if baseline and (done // block) % 2 == 1:
                measure(args, baseline, tries, done, theirs, "baseline")
            done += tries
            loads.append(load())
    finally:
        for worker in workers:
            os.killpg(worker.pid, signal.SIGKILL)
            worker.wait(10)
    where = " in one session" if one_session else ""
    print(f"load (1, 5, 15 min) over the run: {' | '.join(loads)}; {busy} busy processes beside{where}; "
          f"{os.cpu_count()} cores")
    if baseline:
        report("baseline", theirs, reply_kb, baseline_kb)
    report("this build", ours, reply_kb, baseline_kb)


main()
