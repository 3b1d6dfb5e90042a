"""Heavy content as it really comes, and probes of the window's interface thread while it comes.

- `varied_markdown(size)`: a long agent reply of ordinary Markdown (headings, paragraphs over
  wrapped lines, nested lists, fenced code in several languages, tables, links, quotes), about
  90 bytes a line, the same for the same size and seed;
- `shaped(shape, size)`: `size` bytes of one of the content SHAPES a reply or a tool's output
  takes (one word without a space or a line break, one line of words, many short lines, a code
  fence, a table, links, nested lists, wide characters, combining marks), the same each time;
- `draft_text(size)`: what a person types into the composer, words and spaces without a line
  break, the same each time;
- `streamed(text, piece)`: the scripted model's answer streaming it in pieces;
- `InterfaceProbe(window, pid)`: from start to stop, asks the window two things over and over
  from threads of its own: an X `_NET_WM_PING` (answered by the program's interface thread
  between two of its tasks) and an accessibility query (the window's state; none without a
  window, for a program that is not in the accessibility tree); keeps the longest wait of each,
  a look that has not been answered yet counting as long as it has waited, and the program's
  peak resident memory;
- `StandInAgent(total)`: the scripted stand-in agent in the bundle under the agent's own name,
  answering a prompt with `total` `agent_message` updates as fast as it writes them and then
  its final reply FAST_AGENT_FINAL;
- `composer_desktop(bundle)`: the desktop with its start-up session's composer focused;
- `type_errors(bundle)`: the lines of the desktop's log that tell of a script error in a view
  (a binding reading a member of a row that was deleted under it).
"""

import ctypes
import ctypes.util
import json
import os
import random
import select
import shutil
import threading
import time

import harness

WORDS = ("the reader stops at the first blank line which is what tests expect so we keep buffer "
         "options writer parser module config value returns each call once and then again after "
         "change build passes suite with flags older behaviour request answer").split()
LANGUAGES = ("cpp", "python", "rust", "bash", "json", "")


def _sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 16))]
    roll = rng.random()
    if roll < 0.15:
        at = rng.randrange(len(words))
        words[at] = f"`{words[at]}()`"
    elif roll < 0.25:
        at = rng.randrange(len(words))
        words[at] = f"**{words[at]}**"
    elif roll < 0.35:
        at = rng.randrange(len(words))
        words[at] = f"[{words[at]}](https://example.org/{rng.randrange(1000)})"
    elif roll < 0.42:
        words.append(f"src/module{rng.randrange(100)}/reader.cpp")
    return " ".join(words).capitalize() + "."


def _paragraph(rng):
    text = " ".join(_sentence(rng) for _ in range(rng.randint(2, 6)))
    lines, line = [], ""
    for word in text.split(" "):
        if line and len(line) + len(word) > 110:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    lines.append(line)
    return "\n".join(lines) + "\n\n"


def _code(rng):
    language = rng.choice(LANGUAGES)
    lines = []
    for i in range(rng.randint(3, 30)):
        indent = "    " * rng.randint(0, 3)
        lines.append(f"{indent}value_{i} = read_{rng.choice(WORDS)}(buffer, offset + {rng.randrange(4096)}, "
                     f"options.{rng.choice(WORDS)});  // {' '.join(rng.choice(WORDS) for _ in range(5))}")
    return f"```{language}\n" + "\n".join(lines) + "\n```\n\n"


def _list(rng):
    out = []
    ordered = rng.random() < 0.4
    for i in range(rng.randint(3, 9)):
        mark = f"{i + 1}." if ordered else "-"
        out.append(f"{mark} {_sentence(rng)}")
        if rng.random() < 0.3:
            out.extend(f"    - {_sentence(rng)}" for _ in range(rng.randint(1, 3)))
    return "\n".join(out) + "\n\n"


def _table(rng):
    columns = rng.randint(3, 6)
    head = "| " + " | ".join(f"{rng.choice(WORDS)} {c}" for c in range(columns)) + " |"
    rule = "|" + "|".join("---" if c else ":---" for c in range(columns)) + "|"
    rows = ["| " + " | ".join(f"`{rng.choice(WORDS)}` {rng.randrange(10000)} {rng.choice(WORDS)} {rng.choice(WORDS)}" for _ in range(columns)) + " |"
            for _ in range(rng.randint(2, 12))]
    return "\n".join([head, rule] + rows) + "\n\n"


def _quote(rng):
    return "> " + _sentence(rng) + "\n> " + _sentence(rng) + "\n\n"


def varied_markdown(size, seed=169, start="Part 0"):
    """About `size` bytes of ordinary Markdown that begins with the heading `start`."""
    rng = random.Random(seed)
    parts = [f"# {start}\n\n"]
    total = len(parts[0])
    section = 0
    while total < size:
        roll = rng.random()
        if roll < 0.06:
            section += 1
            part = f"{'#' * rng.randint(2, 4)} Part {section}: {_sentence(rng)[:-1]}\n\n"
        elif roll < 0.45:
            part = _paragraph(rng)
        elif roll < 0.65:
            part = _list(rng)
        elif roll < 0.82:
            part = _code(rng)
        elif roll < 0.94:
            part = _table(rng)
        else:
            part = _quote(rng)
        parts.append(part)
        total += len(part)
    return "".join(parts)


def streamed(text, piece=64 * 1024, model="m1", every_ms=0):
    """The scripted model's answer streaming `text` in events of `piece` characters, one each
    `every_ms`."""
    events = [json.dumps({"choices": [{"delta": {"role": "assistant", "content": ""}}], "model": model})]
    for at in range(0, len(text), piece):
        events.append(json.dumps({"choices": [{"delta": {"content": text[at:at + piece]}}], "model": model}))
    events.append(json.dumps({"choices": [{"delta": {}, "finish_reason": "stop"}], "model": model}))
    return {"sse": events, "every_ms": every_ms}


# The shapes content comes in, for the tests and the benches alike.
SHAPES = ("word", "line", "short-lines", "code", "table", "links", "code-spans", "emphasis", "autolinks",
          "images", "nested", "wide", "combining")


def _repeat(unit, size):
    """`unit` over and over, cut to `size` bytes on a character boundary."""
    data = (unit * (size // max(1, len(unit.encode())) + 1)).encode()[:size]
    return data.decode("utf-8", errors="ignore")


def shaped(shape, size, seed=7):
    """About `size` bytes (UTF-8) of text of `shape` (one of SHAPES)."""
    rng = random.Random(seed)
    if shape == "word":
        # An encoded blob (base64 without its padding, a hash, a key): letters and digits only,
        # never a place where a line may break.
        alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
        return _repeat("".join(rng.choice(alphabet) for _ in range(min(size, 64 * 1024))), size)
    if shape == "line":
        out, total = [], 0
        while total < size:
            word = rng.choice(WORDS)
            out.append(word)
            total += len(word) + 1
        return " ".join(out)[:size]
    if shape == "short-lines":
        return _repeat("".join(f"{rng.choice(WORDS)} {i}\n" for i in range(50)), size)
    if shape == "code":
        body = []
        total = 0
        i = 0
        while total < size:
            line = f"    value_{i} = read(buffer, {i % 4096});  // {rng.choice(WORDS)}\n"
            body.append(line)
            total += len(line)
            i += 1
        return "```cpp\n" + "".join(body) + "```\n"
    if shape == "table":
        head = "| name | value | note |\n|---|---:|---|\n"
        rows = "".join(f"| `{rng.choice(WORDS)}` | {i} | {rng.choice(WORDS)} {rng.choice(WORDS)} |\n" for i in range(200))
        return head + _repeat(rows, size - len(head))
    if shape == "links":
        return _repeat("".join(f"[{rng.choice(WORDS)}](https://example.org/{i}) " for i in range(100)), size)
    # Paragraphs of one line made of many short spans, each with its own markup.
    if shape == "code-spans":
        return _repeat("".join(f"`{rng.choice(WORDS)}_{i}` " for i in range(100)), size)
    if shape == "emphasis":
        return _repeat("".join(f"*{rng.choice(WORDS)}* **{rng.choice(WORDS)}** " for _ in range(100)), size)
    if shape == "autolinks":
        return _repeat("".join(f"https://example.org/{i} " for i in range(100)), size)
    if shape == "images":
        return _repeat("".join(f"![{rng.choice(WORDS)}](https://example.org/{i}.png) " for i in range(100)), size)
    if shape == "nested":
        lines = "".join("  " * (i % 40) + f"- item {i} {rng.choice(WORDS)}\n" for i in range(400))
        return _repeat(lines, size)
    if shape == "wide":
        return _repeat("\u6f22\u5b57\u306e\u6587\u7ae0\u3067\u3059\u3002\u5e45\u306e\u5e83\u3044\u6587\u5b57", size)
    if shape == "combining":
        # Letters each carrying two combining marks, words apart.
        return _repeat("a\u0301\u0323e\u0300\u0331o\u0308\u0304 ", size)
    raise ValueError(f"no shape {shape}")


def draft_text(size, seed=7):
    """`size` characters a person types: words and single spaces, no line break."""
    return shaped("line", size, seed)


FAST_AGENT_FINAL = "All steps done."


def _update(kind, **fields):
    return {"jsonrpc": "2.0", "method": "session/update",
            "params": {"sessionId": "agent-1", "update": dict(sessionUpdate=kind, **fields)}}


def _agent_message(i, text, final=False):
    body = {"content": {"type": "text", "text": text}, "messageId": f"m-{i}", "timestamp": None, "model": "m1"}
    if final:
        body["final"] = True
    return _update("agent_message", **body)


def fast_agent_script(total):
    """The stand-in agent's script: `total` messages ("Step <i> of <total> done.") in answer to
    the prompt, then the final reply and the end of the turn."""
    lines = [_agent_message(i, f"Step {i} of {total} done.") for i in range(1, total + 1)]
    lines += [_agent_message(total + 1, FAST_AGENT_FINAL, final=True),
              _update("state_update", state="idle", stopReason="end_turn")]
    return {"methods": {"session/new": {"result": {"sessionId": "agent-1"}},
                        "session/prompt": {"result": {}, "after": lines},
                        "session/close": {"result": {}}}}


class StandInAgent:
    """Puts the fake agent (`args.fake_agent`) with the script of `total` messages in place of
    the agent (`args.agent`) until close()."""

    def __init__(self, args, total):
        assert args.fake_agent, "--fake-agent is needed"
        folder = os.environ.get("TMPDIR", "/tmp")
        self.script = os.path.join(folder, f"fast-agent-{os.getpid()}.json")
        with open(self.script, "w", encoding="utf-8") as f:
            json.dump(fast_agent_script(total), f)
        os.environ["BRELK_FAKE_AGENT_SCRIPT"] = self.script
        self.folder = os.path.join(folder, f"fast-agent-{os.getpid()}")
        os.makedirs(self.folder, exist_ok=True)
        args.agent = os.path.join(self.folder, "brelk-code")
        shutil.copy2(args.fake_agent, args.agent)

    def close(self):
        if os.path.exists(self.script):
            os.remove(self.script)
        shutil.rmtree(self.folder, ignore_errors=True)


def composer_desktop(bundle):
    """The bundle's desktop on a new project, its start-up session's composer focused:
    (the desktop, its window, the composer)."""
    import pyatspi

    project = harness.make_git_project(bundle.root, "draft-project", {"notes.txt": "notes\n"})
    desktop = harness.Desktop(bundle.desktop, "--project", project)
    try:
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        field = harness.composer(window)
        harness.act(field, "SetFocus")
        harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the composer")
    except BaseException:
        desktop.stop()
        raise
    return desktop, window, field


def type_errors(bundle):
    """The lines of the bundle's desktop log that tell of a TypeError in a view."""
    path = os.path.join(bundle.data, "desktop.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip() for line in f if "TypeError" in line]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _MapRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _ConfigureRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", ctypes.c_ulong), ("detail", ctypes.c_int),
                ("value_mask", ctypes.c_ulong)]


class _WindowChanges(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("sibling", ctypes.c_ulong), ("stack_mode", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", _ClientMessage), ("map", _MapRequest),
                ("configure", _ConfigureRequest), ("pad", ctypes.c_long * 24)]


MAP_REQUEST = 20
CONFIGURE_REQUEST = 23
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20


def _xlib():
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XConfigureWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.POINTER(_WindowChanges)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


class _Worst:
    """The longest wait of a probe, counting the one still open."""

    def __init__(self):
        self._lock = threading.Lock()
        self.longest = 0.0
        self.count = 0
        self.slow = []  # (seconds after start, wait) of the waits over 100 ms
        self._open = None

    def ask(self):
        with self._lock:
            self._open = time.monotonic()

    def answered(self, origin):
        with self._lock:
            took = time.monotonic() - self._open
            if took >= 0.1:
                self.slow.append((self._open - origin, took))
            self.longest = max(self.longest, took)
            self.count += 1
            self._open = None

    def close(self, at):
        """Ends the probe at `at`: a wait still open counts until then, not on after it."""
        with self._lock:
            if self._open is not None:
                self.longest = max(self.longest, max(0.0, at - self._open))
                self._open = None

    def value(self):
        with self._lock:
            open_wait = time.monotonic() - self._open if self._open is not None else 0.0
            return max(self.longest, open_wait)


class InterfaceProbe:
    """Pings the window of `pid` over X and queries `window` over the accessibility bus, each
    every `every` seconds from its own thread, until stop(); with a `feed`, the query also asks
    its child count. `ping`, `query`: their _Worst."""

    def __init__(self, window, pid, every=0.02, feed=None):
        self.window = window
        self.feed = feed
        self.pid = pid
        self.every = every
        self.ping = _Worst()
        self.query = _Worst()
        self.rss_mb = 0.0
        self.origin = time.monotonic()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._pinging, daemon=True)]
        if window is not None:
            self._threads.append(threading.Thread(target=self._querying, daemon=True))
        for thread in self._threads:
            thread.start()

    def stop(self):
        stopped = time.monotonic()
        self._stop.set()
        for thread in self._threads:
            thread.join(120)
        # What comes after (a screenshot, the next round) is not the window's wait.
        self.ping.close(stopped)
        self.query.close(stopped)
        return self

    def settle_and_stop(self, label):
        """Waits HEAVY_SETTLE seconds (3 by default) for the window to settle, stops and prints
        the summary under `label` with the five slowest pings."""
        settle = time.monotonic() + float(os.environ.get("HEAVY_SETTLE", "3"))
        while time.monotonic() < settle:
            time.sleep(0.1)
        self.stop()
        self.report(label)
        return self

    def report(self, label):
        print(f"{label}{self.summary()}", flush=True)
        for at, took in sorted(self.ping.slow, key=lambda s: -s[1])[:5]:
            print(f"  ping at {at:.1f} s waited {took * 1000:.0f} ms")

    def check(self, limit):
        """Asserts that an X ping was answered and that none, nor (with a window) any query,
        waited longer than `limit` seconds."""
        assert self.ping.count > 0, "no X ping answered"
        assert self.ping.value() <= limit, f"an X ping waited {self.ping.value():.2f} s"
        if self.window is not None:
            assert self.query.value() <= limit, f"a query waited {self.query.value():.2f} s"

    def summary(self):
        return (f"slowest X ping {self.ping.value() * 1000:.0f} ms ({self.ping.count} answered), slowest "
                f"accessibility query {self.query.value() * 1000:.0f} ms ({self.query.count} answered), "
                f"most memory {self.rss_mb:.0f} MB")

    def _memory(self):
        try:
            with open(f"/proc/{self.pid}/status", encoding="ascii") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        self.rss_mb = max(self.rss_mb, int(line.split()[1]) / 1024)
        except OSError:
            pass

    def _querying(self):
        while not self._stop.is_set():
            self.query.ask()
            try:
                self.window.getState()
                if self.feed is not None:
                    _ = self.feed.childCount
            except Exception:  # noqa: BLE001 (the bus's own timeout: the wait still counts)
                pass
            self.query.answered(self.origin)
            self._memory()
            self._stop.wait(self.every)

    def _pinging(self):
        x = _xlib()
        display = x.XOpenDisplay(None)
        if not display:
            raise AssertionError("no X display")
        try:
            # The program's hidden leader window lies beside its window: each is pinged, the
            # first answer counts.
            windows = []
            harness._each_window(self.pid, lambda _x, _display, window: windows.append(window))
            if not windows:
                raise AssertionError(f"no X window of process {self.pid}")
            root = x.XDefaultRootWindow(display)
            protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
            ping = x.XInternAtom(display, b"_NET_WM_PING", 0)
            # The program answers a ping by sending it back to the root window, to the window
            # manager (the client that redirects the root's children). Xvfb has none: the probe
            # takes that part and passes the windows' own requests on as they are.
            x.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY | SUBSTRUCTURE_REDIRECT)
            fd = x.XConnectionNumber(display)
            stamp = 1
            while not self._stop.is_set():
                self.ping.ask()
                for window in windows:
                    event = _Event()
                    event.client.type = CLIENT_MESSAGE
                    event.client.window = window
                    event.client.message_type = protocols
                    event.client.format = 32
                    event.client.data[0] = ping
                    event.client.data[1] = stamp
                    event.client.data[2] = window
                    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
                x.XFlush(display)
                if self._answer(x, display, fd, ping, stamp):
                    self.ping.answered(self.origin)
                if self.window is None:
                    self._memory()
                stamp += 1
                self._stop.wait(self.every)
        finally:
            x.XCloseDisplay(display)

    def _answer(self, x, display, fd, ping, stamp):
        """Waits for the answer to ping `stamp`; False when stopped first."""
        while not self._stop.is_set():
            while x.XPending(display):
                event = _Event()
                x.XNextEvent(display, ctypes.byref(event))
                if event.type == MAP_REQUEST:
                    x.XMapWindow(display, event.map.window)
                elif event.type == CONFIGURE_REQUEST:
                    request = event.configure
                    changes = _WindowChanges(request.x, request.y, request.width, request.height,
                                             request.border_width, request.above, request.detail)
                    x.XConfigureWindow(display, request.window, request.value_mask, ctypes.byref(changes))
                elif (event.type == CLIENT_MESSAGE and event.client.data[0] == ping
                        and event.client.data[1] == stamp):
                    return True
            x.XFlush(display)
            select.select([fd], [], [], 0.01)
        return False
