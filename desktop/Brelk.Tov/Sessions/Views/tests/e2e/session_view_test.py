"""A session tab's view against a real host, the real agent program and the scripted model
server, driven through the accessibility tree.

session_view_test.py <brelk-tov-session-host-view> <shots folder>

The tool makes a session on a private host and shows its view. Typing "Say hello" into
"Describe the task…" and pressing "Send" shows the message and then the scripted reply, and the
model server receives the text; the prompt's row reads "You" with "Copy prompt", the reply's "Copy
reply". A draft typed next survives the host being killed: the banner offers "Start host", and
once the view is linked again "Send" delivers the draft. A shell call that the policy asks about
waits on the permission card: "Allow" runs it, "Deny" does not, and each closed card shows its
outcome. A prompt longer than 4096 characters that starts with markup shows as typed, cut, with
"Full text"."""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "..",
                                "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402

PLACEHOLDER = "Describe the task\u2026"
REPLY = "Hello from the scripted model."


def find_showing(root, role, name):
    return harness.named(root, name, role)


def feed_texts(app, showing_only=True):
    """The texts the feed shows now: the names of its showing elements (of all its elements
    when not `showing_only`: rows just scrolled off stay in the tree). Elements that go while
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
            if not showing_only or harness.showing(acc):
                texts.append(acc.name or "")
            stack.extend(child for child in acc if child is not None)
        return texts
    except Exception:  # an element went away during the walk
        return []


KEY_A, KEY_C, KEY_V, KEY_END, CONTROL_L = 38, 54, 55, 115, 37  # X key codes of Xvfb's map


def outcome_shown(app, outcome, reply):
    """Whether the feed shows the closed card's outcome. Once the round's reply is in, the card
    sits in the round's folded calls: the last "Intermediate calls" section is opened."""
    texts = feed_texts(app)
    if outcome in texts:
        return True
    if any(reply in t for t in texts):
        sections = harness.find_all(app, lambda a: a.getRoleName() == "push button" and a.name == "Intermediate calls"
                                    and harness.showing(a))
        last = max(sections, key=lambda a: harness.extents(a)[1], default=None)
        if last is not None and not last.getState().contains(pyatspi.STATE_CHECKED):
            harness.act(last, "Press")
    return False


def key(code):
    pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)


def with_control(code):
    pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_PRESS)
    key(code)
    pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_RELEASE)


def text_of(field):
    """The field's text, or None while the program is too busy to answer."""
    try:
        return field.queryText().getText(0, -1)
    except Exception:  # a reply that timed out
        return None


def main():
    program, shots = sys.argv[1], sys.argv[2]
    tool = harness.Tool([program])
    said, script = tool.said, tool.script
    data = None
    try:
        data = said("data ").split(" ", 1)[1]
        project = said("project ").split(" ", 1)[1]
        said("session ", 60)

        app = tool.window()
        draft = harness.wait_for(lambda: find_showing(app, "text", PLACEHOLDER), 20, "the draft box")
        harness.type_into(draft, "Say hello")
        harness.act(find_showing(app, "push button", "Send"), "Press")

        harness.wait_for(lambda: any("Say hello" in t for t in feed_texts(app)), 30, "the message in the feed")
        harness.wait_for(lambda: any(REPLY in t for t in feed_texts(app)), 60, "the scripted reply in the feed")
        said("model-request Say hello", 30)
        harness.wait_for(lambda: draft.queryText().getText(0, -1) == "", 5, "an empty draft after sending")
        harness.wait_for(lambda: "You" in feed_texts(app), 10, '"You" on the prompt\'s row')
        harness.wait_for(lambda: find_showing(app, "push button", "Copy prompt"), 10, '"Copy prompt"')
        harness.wait_for(lambda: find_showing(app, "push button", "Copy reply"), 10, '"Copy reply"')
        harness.screenshot(shots, "session-view-reply")

        # The host goes away: the draft stays, the banner offers to start it.
        harness.type_into(draft, "Still here")
        with open(os.path.join(data, "host.json"), encoding="utf-8") as f:
            pid = int(json.load(f)["pid"])
        mark = len(tool.take())
        os.kill(pid, signal.SIGKILL)
        lost_at = tool.at("lost ", 20, mark)

        def back():
            tool.take()
            return any(line == "connected" for line in tool.seen[lost_at + 1:])

        # The banner offers to start the host, unless the link, which looks for the host again
        # at once after losing it, has already found the one its connector starts.
        harness.wait_for(lambda: find_showing(app, "push button", "Start host") or back(), 10,
                         "the Start host banner or the link back")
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
        harness.type_into(draft, "Touch the file")
        harness.act(find_showing(app, "push button", "Send"), "Press")
        allow = harness.wait_for(lambda: find_showing(app, "push button", "Allow"), 60, "the permission card")
        assert not os.path.exists(allowed), "nothing runs before the answer"
        harness.screenshot(shots, "session-view-permission")
        harness.act(allow, "Press")
        harness.wait_for(lambda: os.path.exists(allowed), 30, "the allowed command to run")
        harness.wait_for(lambda: find_showing(app, "push button", "Allow") is None, 30, "the card closed")
        harness.wait_for(lambda: outcome_shown(app, "Allowed", "Touched it."), 30, "the closed card's outcome")
        harness.wait_for(lambda: any("Touched it." in t for t in feed_texts(app)), 60, "the reply after allowing")

        # "Deny": the command does not run.
        denied = os.path.join(project, "denied.txt")
        script("shell touch denied.txt", "answer Left it alone.")
        harness.type_into(draft, "Touch another")
        harness.act(find_showing(app, "push button", "Send"), "Press")
        deny = harness.wait_for(lambda: find_showing(app, "push button", "Deny"), 60, "the second permission card")
        harness.act(deny, "Press")
        harness.wait_for(lambda: find_showing(app, "push button", "Deny") is None, 30, "the second card closed")
        harness.wait_for(lambda: outcome_shown(app, "Denied", "Left it alone."), 30, "the closed card's outcome")
        harness.wait_for(lambda: any("Left it alone." in t for t in feed_texts(app)), 60, "the reply after denying")
        assert not os.path.exists(denied), "a denied command must not run"
        assert not any("Running" in t for t in feed_texts(app)), "the denied call has ended"
        harness.screenshot(shots, "session-view-denied")

        # A long prompt that starts with markup, doubled eight times by copying all of it and
        # pasting it at its end: shown as typed, cut at 512 characters, with "Full text".
        part = "<b>Long</b> word "
        script("answer Long noted.")
        harness.type_into(draft, part)
        for _ in range(8):
            with_control(KEY_A)
            with_control(KEY_C)
            key(KEY_END)
            with_control(KEY_V)
        harness.wait_for(lambda: text_of(draft) == part * 256, 30, "the pasted long draft")
        harness.act(find_showing(app, "push button", "Send"), "Press")
        harness.wait_for(lambda: any("Long noted." in t for t in feed_texts(app)), 60, "the reply to the long prompt")
        # The reply below may push the tall prompt partly out of view on a slow machine: its
        # row is looked for among all the feed's rows.
        harness.wait_for(lambda: any(t.startswith("<b>Long</b> word") and len(t) < 600
                                     for t in feed_texts(app, showing_only=False)), 20, "the long prompt as typed, cut")
        harness.wait_for(lambda: "Full text" in feed_texts(app, showing_only=False), 20, '"Full text" on the long prompt')
        harness.screenshot(shots, "session-view-long-prompt")
    except Exception:
        # What the feed held when the test gave up (each text cut, with its length), and how it looked.
        try:
            print("the feed held:", [t[:80] + "|" + str(len(t)) for t in feed_texts(app, showing_only=False)],
                  file=sys.stderr)
            harness.screenshot(shots, "session-view-failed")
        except Exception as e:  # the program may be gone
            print("the feed could not be read:", e, file=sys.stderr)
        print("the tool said:\n" + "\n".join(tool.take()), file=sys.stderr)
        raise
    finally:
        tool.stop(20)
        if data:
            harness.stop_host(data)
    print("session view against the host: ok")


if __name__ == "__main__":
    main()
