"""What the desktop benches share: the window's frames read from its render loop log, looks at the
accessibility tree at a fine grain, the program's peak memory and the machine's load."""

import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402

FRAME = re.compile(r"^\s*(\d+)\.(\d+) .*[Ff]rame rendered .*sync=(\d+), render=(\d+), swap=(\d+)")
BLOCKS = re.compile(r"^\s*(\d+)\.(\d+) the blocks of (\d+) characters shown")
# The desktop's environment for a bench: in the accessibility tree, and its render loop's log and
# the moments a text's blocks reach the view stamped with the monotonic clock (read by Frames
# from its standard error).
FRAME_LOG = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
             "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true;brelk.tov.markdown.debug=true",
             "QT_MESSAGE_PATTERN": "%{time boot} %{message}"}


class Frames:
    """The times (monotonic seconds) of the frames the desktop rendered, read from its log."""

    def __init__(self, stream):
        self.times = []
        self.blocks = []  # (moment, characters) of each text whose blocks reached the view
        self._lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        # The log kept whole on request, to line its moments up with a trace of the other programs.
        keep = open(os.environ["BRELK_BENCH_DESKTOP_LOG"], "a") if os.environ.get("BRELK_BENCH_DESKTOP_LOG") else None
        for line in stream:
            if keep:
                keep.write(line)
                keep.flush()
            match = FRAME.match(line)
            if match:
                with self._lock:
                    self.times.append(int(match.group(1)) + int(match.group(2)) / 1000)
                continue
            match = BLOCKS.match(line)
            if match:
                with self._lock:
                    self.blocks.append((int(match.group(1)) + int(match.group(2)) / 1000, int(match.group(3))))

    def stamps_blocks(self):
        """Whether the desktop says when a text's blocks reach the view (a build that does has
        said so for its first reply)."""
        with self._lock:
            return bool(self.blocks)

    def blocks_shown(self, moment, low, high, secs=2):
        """The first moment at or after `moment` that the blocks of a text of `low` to `high`
        characters (UTF-16 units) reached the view; waits for it, None after `secs`."""
        end = time.monotonic() + secs
        while True:
            with self._lock:
                found = next((t for t, chars in self.blocks if t >= moment - 0.0005 and low <= chars <= high), None)
            if found is not None or time.monotonic() >= end:
                return found
            time.sleep(0.002)

    def first_blocks(self, moment, other_than):
        """The first moment at or after `moment` that the blocks of a text reached the view, of
        any length but `other_than` characters (UTF-16 units); None when none did yet."""
        with self._lock:
            return next((t for t, chars in self.blocks if t >= moment - 0.0005 and chars != other_than), None)

    def longest_gap(self, start, end):
        """The longest stretch without a frame from `start` to the frame at `end`."""
        with self._lock:
            inside = [t for t in self.times if start <= t <= end]
        marks = [start] + inside + ([end] if not inside or inside[-1] != end else [])
        return max(b - a for a, b in zip(marks, marks[1:])) if len(marks) > 1 else 0.0

    def first_after(self, moment, secs=2):
        """The first frame at or after `moment`; waits for it."""
        end = time.monotonic() + secs
        while time.monotonic() < end:
            with self._lock:
                later = [t for t in self.times if t >= moment - 0.0005]
            if later:
                return later[0]
            time.sleep(0.005)
        return None


class Answers:
    """When the scripted model server sent each response whole, read from the file it writes them
    to (BRELK_MODEL_SERVER_ANSWERS): the model's own time, to tell apart from the program's."""

    def __init__(self, path):
        self.path = path

    def env(self):
        return {"BRELK_MODEL_SERVER_ANSWERS": self.path}

    def sent_whole(self, moment, min_bytes, secs=5):
        """The first moment at or after `moment` that a response of at least `min_bytes` body
        bytes was sent whole; waits for it, None after `secs`."""
        end = time.monotonic() + secs
        while True:
            try:
                with open(self.path, encoding="utf-8") as f:
                    for line in f:
                        at, size = line.split()
                        if float(at) >= moment and int(size) >= min_bytes:
                            return float(at)
            except (OSError, ValueError):
                pass
            if time.monotonic() >= end:
                return None
            time.sleep(0.005)


def poll(pred, secs, what, every=0.002, slowest=None, probe=None, since=None):
    """Like harness.wait_for, but at a fine grain: (when the last look that failed began, when the
    condition was seen to hold), both monotonic. The desktop answers a look between two tasks of
    its interface thread, at some moment inside the look, so the change came after the last failed
    look began: the first frame from then on is the first that can show it (a look takes a few
    milliseconds; the moment it ended would pass over a frame drawn while its answer travelled,
    and then the next frame may come much later, when the window has nothing more to draw).
    `since` is a moment it is known not to have held (a look of an earlier poll that failed): when
    the first look already sees it, that is the moment returned. `slowest`, a list, gets the
    longest the one-call look `probe` took before each look: how long the interface thread kept a
    person waiting."""
    end = time.monotonic() + secs
    failed = since if since is not None else time.monotonic()
    longest = 0.0
    try:
        while True:
            began = time.monotonic()
            if probe is not None:
                probe()
                longest = max(longest, time.monotonic() - began)
            held = pred()
            if held:
                return failed, time.monotonic()
            failed = began
            if time.monotonic() >= end:
                raise AssertionError(f"no {what} within {secs} s")
            time.sleep(every)
    finally:
        if slowest is not None:
            slowest.append(longest)


def end_run(desktop, server, bundle):
    """Ends a run's desktop and scripted model server, then removes its bundle."""
    if desktop:
        harness.end_process(desktop)
    if server:
        server.stop()
    bundle.remove()


def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def new_replies(feed, before):
    """The feed's rows that are the model's replies ("m1. …") and not among `before`."""
    rows = []
    for child in children(feed):
        try:
            if child is not None and child.name.startswith("m1. ") and child.name not in before:
                rows.append(child)
        except Exception:
            continue
    return rows


def child_count(acc):
    try:
        return acc.childCount
    except Exception:
        return -1


def type_text(field, text):
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the draft")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: field.queryText().getText(0, -1) == text, 5, f"{text!r} typed")


def resident(pid):
    """The process's resident memory at its highest so far, in MB."""
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return None


def milliseconds(samples):
    values = [v * 1000 for v in samples if v is not None]
    if not values:
        return "no samples"
    return (f"median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f}, "
            f"{len(values)} runs)")


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def start_desktop(bundle, project):
    """Starts the bundle's desktop on `project` with its frames logged, waits for its window in the
    accessibility tree at 1280×1024 with its sessions pane: (the process, its Frames, the window)."""
    desktop = subprocess.Popen([bundle.desktop, "--project", project], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, **FRAME_LOG), start_new_session=True)
    try:
        frames = Frames(desktop.stderr)
        desk = pyatspi.Registry.getDesktop(0)
        app = harness.wait_for(lambda: next((a for a in desk if a is not None and a.get_process_id() == desktop.pid
                                             and a.childCount), None), 30, "the desktop's window")
        window = harness.wait_for(lambda: harness.find(app, "frame", "Brelk TOV (Portable)"), 30, "the window")
        harness.resize_window(desktop.pid, 1280, 1024)
        harness.wait_named(window, "New session", 60)
    except BaseException:
        harness.end_process(desktop)
        raise
    return desktop, frames, window


def start_profile(pid, path):
    """`perf record` with call stacks on the process, written to `path`; stop it with stop_profile. Its
    samples are stamped with the monotonic clock, the clock of the probes' moments."""
    profiler = subprocess.Popen(["perf", "record", "--call-graph", "dwarf,32768", "-F", "499", "-k", "CLOCK_MONOTONIC",
                                 "-o", path,
                                 "-p", str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return profiler


def stop_profile(profiler):
    if profiler:
        profiler.send_signal(signal.SIGINT)
        profiler.wait(60)
    return None
