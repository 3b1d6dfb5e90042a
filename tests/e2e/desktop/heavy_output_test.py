"""The desktop under heavy output, against the real host and agent with the scripted model:

1. a reply nested 10,000 levels deep ("- " and "> " repeated) shows, and the interface thread
   answers every probe within 0.5 s meanwhile;
2. a reply of a single 1 MB line shows within 10 s, the interface thread answering throughout;
3. a 5 MB reply (prose with bold, code and links, streamed in 64 KiB pieces) shows within 10 s of
   the prompt, the interface thread answers throughout and the program's memory stays under
   500 MB.

The probe is an accessibility call on the window, which only the interface thread answers (for
the long replies it must answer within 2 s, on a machine busy with other work: a frozen thread
keeps it waiting for the whole reply); the memory is the program's resident set read from /proc. Each case runs in a fresh bundle.
Screenshots of both replies."""

import contextlib
import json
import os
import subprocess
import time

import harness
from harness import first, named, showing, wait_named



def make_project(root):
    project = os.path.join(root, "heavy-project")
    os.makedirs(project)
    subprocess.run(["git", "-C", project, "init", "-q", "-b", "main"], check=True, capture_output=True)
    return project


def chunked(text, size=64 * 1024):
    events = [json.dumps({"choices": [{"delta": {"role": "assistant", "content": ""}}], "model": "m1"})]
    for at in range(0, len(text), size):
        events.append(json.dumps({"choices": [{"delta": {"content": text[at:at + size]}}], "model": "m1"}))
    events.append(json.dumps({"choices": [{"delta": {}, "finish_reason": "stop"}], "model": "m1"}))
    return {"sse": events}


def long_reply(size):
    parts = []
    total = 0
    i = 0
    while total < size:
        part = (f"## Part {i}\n\nThe reader in src/module{i}/reader.cpp now stops at the first blank line, which "
                f"is what **the tests in `tests/reader_test.cpp`** expect; see [the notes](docs/notes{i}.md) "
                f"and https://example.org/{i} for more.\n\n- keep `read_all()` as it is\n- run `ctest -j6`\n\n")
        parts.append(part)
        total += len(part)
        i += 1
    return "".join(parts)


class Probe:
    """Asks the window for its state (an accessibility call that only the interface thread
    answers) and reads the program's resident memory; keeps the worst of both."""

    def __init__(self, window, pid):
        self.window = window
        self.pid = pid
        self.slowest = 0.0
        self.rss_mb = 0.0

    def __call__(self):
        start = time.monotonic()
        self.window.getState()
        self.slowest = max(self.slowest, time.monotonic() - start)
        with open(f"/proc/{self.pid}/status", encoding="utf-8") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        self.rss_mb = max(self.rss_mb, rss / 1024)


def journal_holds(root, size):
    """Whether an agent's session journal under root has grown to size bytes (the whole reply
    went through the agent)."""
    for folder, _, files in os.walk(root):
        if "events.jsonl" in files and os.path.getsize(os.path.join(folder, "events.jsonl")) >= size:
            return True
    return False


def wait_probing(probe, pred, secs, what):
    def look():
        probe()
        return pred()
    return harness.wait_for(look, secs, what)


class ScriptedSession:
    """A fresh bundle's desktop on a new project whose provider is the scripted model answering
    `reply` (or giving the session's title and round the `answers`), with a new session's tab open
    and "Show it" typed into its composer."""

    def __init__(self, args, reply, answers=None):
        self.bundle = harness.Bundle(args)
        self.desktop = None
        self.server = None
        # The test's InterfaceProbe, stopped when the session ends.
        self.probe = None
        try:
            self.project = project = make_project(self.bundle.root)
            # The session's title is asked apart from the round's reply.
            if answers is None:
                answers = [harness.title_answer("Heavy output"), chunked(reply)]
            self.server = harness.ModelServer(args.model_server, [harness.MODELS] + answers, self.bundle.root)
            self.desktop = harness.Desktop(self.bundle.desktop, "--project", project)
            self.window = window = self.desktop.window("Brelk TOV (Portable)", 30)
            wait_named(window, "New session", 60)
            harness.wait_for(lambda: os.path.exists(os.path.join(self.bundle.data, "host.json")), 30, "host.json")
            host = harness.HostApi(self.bundle)
            harness.add_scripted_provider(host, project, self.server, "sk-heavy-output")
            tabs = lambda: harness.find_all(window, lambda a: a.name.startswith("Close tab \u00b7 ") and showing(a))
            harness.wait_for(lambda: len(tabs()) >= 1, 30, "the first session's tab")
            count = len(tabs())
            harness.act(wait_named(window, "+", role="push button"), "Press")
            harness.wait_for(lambda: len(tabs()) == count + 1, 30, "a new session tab")
            draft = harness.wait_for(lambda: named(window, "Describe the task\u2026", "text"), 30, "the draft box")
            harness.type_into(draft, "Show it")
        except Exception:
            self.close()
            raise

    def send(self):
        harness.act(wait_named(self.window, "Send", role="push button"), "Press")

    @contextlib.contextmanager
    def watched(self, shots, name):
        """The test's body: on a failure a screenshot "<name>-failure"; at the end, failed or not,
        the probe stopped and the session closed."""
        try:
            yield self
        except Exception:
            if self.desktop and self.desktop.app:
                harness.screenshot(shots, f"{name}-failure")
            raise
        finally:
            if self.probe:
                self.probe.stop()
            self.close()

    def close(self):
        if self.desktop:
            self.desktop.stop()
        if self.server:
            self.server.stop()
        self.bundle.remove()


def run(args, name, reply, shown, limit_secs, max_answer_secs, max_rss_mb):
    session = ScriptedSession(args, reply)
    try:
        window = session.window
        probe = Probe(window, session.desktop.proc.pid)
        probe()
        started = time.monotonic()
        session.send()
        found = wait_probing(probe, lambda: journal_holds(session.bundle.root, len(reply)) and shown(window),
                             limit_secs, f"the {name} reply")
        took = time.monotonic() - started
        # Keep probing a little while the feed settles.
        settle = time.monotonic() + 2
        while time.monotonic() < settle:
            probe()
            time.sleep(0.1)
        print(f"{name}: shown after {took:.1f} s ({found.name[:50]!r}); slowest answer of the interface "
              f"thread {probe.slowest * 1000:.0f} ms; most memory {probe.rss_mb:.0f} MB")
        harness.screenshot(args.shots, f"heavy-output-{name}")
        assert took <= limit_secs, took
        assert probe.slowest <= max_answer_secs, probe.slowest
        # A sanitized build's memory (shadow, freed blocks held back) says nothing of the program's.
        assert harness.SLOWDOWN > 1 or probe.rss_mb < max_rss_mb, probe.rss_mb
        session.desktop.close()
        session.desktop.exit_code(30)
    except Exception:
        if session.desktop and session.desktop.app:
            harness.screenshot(args.shots, f"heavy-output-{name}-failure")
        raise
    finally:
        session.close()


def main():
    args = harness.arguments()
    slow = harness.SLOWDOWN
    nested = "- " * 10000 + "deep-list\n\n" + "> " * 10000 + "deep-quote\n"
    run(args, "nesting", nested,
        lambda window: first(window, lambda a: "deep-quote" in a.name and showing(a)), 60, 0.5 * slow, 500)
    line = " ".join(f"word{i}" for i in range(120000))[:1024 * 1024]
    run(args, "1mb-line", "one-line " + line + "\n",
        lambda window: first(window, lambda a: a.name.startswith("one-line word0") and showing(a)), 10 * slow,
        2.0 * slow, 500)
    run(args, "5mb", long_reply(5 * 1024 * 1024),
        lambda window: first(window, lambda a: a.name.startswith("Part 0") and showing(a))
        if named(window, "Message text") else None, 10 * slow, 2.0 * slow, 500)


if __name__ == "__main__":
    main()
