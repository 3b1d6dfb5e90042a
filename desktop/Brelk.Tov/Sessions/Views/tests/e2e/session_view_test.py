"""A session tab's view against a real host, the real agent program and the scripted model
server, driven through the accessibility tree.

session_view_test.py <brelk-tov-session-host-view> <shots folder>

The tool makes a session on a private host and shows its view. Typing "Say hello" into
"Describe the task…" and pressing "Send" shows the message and then the scripted reply, and the
model server receives the text. A draft typed next survives the host being killed: the banner
offers "Start host", and once the view is linked again "Send" delivers the draft. A shell call
that the policy asks about waits on the permission card: "Allow" runs it, "Deny" does not."""

import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "..",
                                "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402

PLACEHOLDER = "Describe the task\u2026"
REPLY = "Hello from the scripted model."


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def find_showing(root, role, name):
    return next((a for a in harness.find_all(root, lambda a: a.getRoleName() == role and a.name == name)
                 if showing(a)), None)


def feed_texts(app):
    """The texts the feed shows now: the names of its showing elements. Elements that go while
    the tree is walked are skipped; the caller asks again."""
    try:
        feed = next((a for a in harness.find_all(app, lambda a: a.getRoleName() == "list" and a.name == "Session")),
                    None)
        if feed is None:
            return []
        texts = []
        stack = [feed]
        while stack:
            acc = stack.pop()
            if acc is None:
                continue
            if showing(acc):
                texts.append(acc.name or "")
            stack.extend(child for child in acc if child is not None)
        return texts
    except Exception:  # an element went away during the walk
        return []


def type_into(field, text):
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the draft")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: field.queryText().getText(0, -1) == text, 5, f"the draft {text!r}")


def main():
    program, shots = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=environment, start_new_session=True)

    def script(*lines):
        for line in lines:
            proc.stdin.write(line + "\n")
        proc.stdin.flush()
    lines = queue.Queue()
    seen = []

    def read():
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))

    threading.Thread(target=read, daemon=True).start()

    def take():
        while not lines.empty():
            seen.append(lines.get())

    def said(prefix, secs=30, after=0):
        def look():
            take()
            return next((line for line in seen[after:] if line.startswith(prefix)), None)
        return harness.wait_for(look, secs, f"a line {prefix!r} (seen {seen})")

    data = None
    try:
        data = said("data ").split(" ", 1)[1]
        project = said("project ").split(" ", 1)[1]
        said("session ", 60)

        desk = pyatspi.Registry.getDesktop(0)
        app = harness.wait_for(lambda: next((a for a in desk if a is not None and a.get_process_id() == proc.pid
                                             and a.childCount), None), 30, "the view's window")
        draft = harness.wait_for(lambda: find_showing(app, "text", PLACEHOLDER), 20, "the draft box")
        type_into(draft, "Say hello")
        harness.act(find_showing(app, "push button", "Send"), "Press")

        harness.wait_for(lambda: any("Say hello" in t for t in feed_texts(app)), 30, "the message in the feed")
        harness.wait_for(lambda: any(REPLY in t for t in feed_texts(app)), 60, "the scripted reply in the feed")
        said("model-request Say hello", 30)
        harness.wait_for(lambda: draft.queryText().getText(0, -1) == "", 5, "an empty draft after sending")
        harness.screenshot(shots, "session-view-reply")

        # The host goes away: the draft stays, the banner offers to start it.
        type_into(draft, "Still here")
        with open(os.path.join(data, "host.json"), encoding="utf-8") as f:
            pid = int(json.load(f)["pid"])
        mark = len(seen)
        os.kill(pid, signal.SIGKILL)
        said("lost ", 20, mark)
        harness.wait_for(lambda: find_showing(app, "push button", "Start host"), 10, "the Start host banner")
        harness.screenshot(shots, "session-view-host-lost")
        assert draft.queryText().getText(0, -1) == "Still here", "the draft must survive the host"

        start = find_showing(app, "push button", "Start host")
        if start is not None:
            try:
                harness.act(start, "Press")
            except Exception:  # the banner may go as the link comes back
                pass
        said("connected", 40, mark)
        harness.wait_for(lambda: find_showing(app, "push button", "Start host") is None, 20, "the banner gone")
        assert draft.queryText().getText(0, -1) == "Still here", "the draft must survive the reconnection"
        # The agent that resumes the session asks the model twice: its catch-up and the reply.
        script("answer Back again.", "answer Back again.")
        harness.act(find_showing(app, "push button", "Send"), "Press")
        said("model-request Still here", 60, mark)
        harness.wait_for(lambda: any("Still here" in t for t in feed_texts(app)), 30, "the second message")
        harness.wait_for(lambda: any("Back again." in t for t in feed_texts(app)), 60, "the reply after reconnecting")
        harness.screenshot(shots, "session-view-reconnected")

        # A command the policy asks about waits for the answer: "Allow" runs it.
        allowed = os.path.join(project, "allowed.txt")
        script("shell touch allowed.txt", "answer Touched it.")
        type_into(draft, "Touch the file")
        harness.act(find_showing(app, "push button", "Send"), "Press")
        allow = harness.wait_for(lambda: find_showing(app, "push button", "Allow"), 60, "the permission card")
        assert not os.path.exists(allowed), "nothing runs before the answer"
        harness.screenshot(shots, "session-view-permission")
        harness.act(allow, "Press")
        harness.wait_for(lambda: os.path.exists(allowed), 30, "the allowed command to run")
        harness.wait_for(lambda: find_showing(app, "push button", "Allow") is None, 30, "the card closed")
        harness.wait_for(lambda: any("Touched it." in t for t in feed_texts(app)), 60, "the reply after allowing")

        # "Deny": the command does not run.
        denied = os.path.join(project, "denied.txt")
        script("shell touch denied.txt", "answer Left it alone.")
        type_into(draft, "Touch another")
        harness.act(find_showing(app, "push button", "Send"), "Press")
        deny = harness.wait_for(lambda: find_showing(app, "push button", "Deny"), 60, "the second permission card")
        harness.act(deny, "Press")
        harness.wait_for(lambda: find_showing(app, "push button", "Deny") is None, 30, "the second card closed")
        harness.wait_for(lambda: any("Left it alone." in t for t in feed_texts(app)), 60, "the reply after denying")
        assert not os.path.exists(denied), "a denied command must not run"
        harness.screenshot(shots, "session-view-denied")
    except Exception:
        take()
        print("the tool said:\n" + "\n".join(seen), file=sys.stderr)
        raise
    finally:
        try:
            proc.stdin.close()
        except OSError:
            pass
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(10)
        if data:
            try:
                with open(os.path.join(data, "host.json"), encoding="utf-8") as f:
                    os.kill(int(json.load(f)["pid"]), signal.SIGTERM)
            except (OSError, ValueError, KeyError):
                pass
    print("session view against the host: ok")


if __name__ == "__main__":
    main()
