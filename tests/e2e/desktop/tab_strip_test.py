"""The tab strip with more tabs than it can show, and the archive question, in the real program
on the real host: with nine session tabs every tab is in the accessibility tree, and pressing one
that lies outside the strip selects it and scrolls it fully into sight; Ctrl+PageUp and
Ctrl+PageDown step to the neighbouring tabs. The rail's archive button asks its question in a
window over the middle of the main window, and Cancel keeps the session. Screenshots of the
strip and of the question."""

import harness
from harness import named, showing, wait_named
import pyatspi

CONTROL_L, PAGE_UP, PAGE_DOWN = 37, 112, 117  # X key codes of Xvfb's map
TABS = 9


def answer(text):
    return {"sse": [harness.json.dumps({"choices": [{"delta": {"role": "assistant", "content": text},
                                                     "finish_reason": "stop"}], "model": "m1"})]}


def strip_buttons(window, plus, forward):
    """The tab buttons of the strip, left to right: push buttons on the strip's row between the
    history buttons and "+" (scrolled away or not), without the close buttons."""
    row = harness.extents(plus)
    closers = {a.name for a in harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                                and a.name.startswith("Close tab \u00b7 "))}
    found = harness.find_all(window, lambda a: a.getRoleName() == "push button"
                             and "Close tab \u00b7 " + a.name in closers
                             and abs(harness.extents(a).y - row.y) < row.height)
    return sorted(found, key=lambda a: harness.extents(a).x)


def whole_in_strip(button, forward, plus):
    e, left, right = harness.extents(button), harness.extents(forward), harness.extents(plus)
    return e.width > 0 and e.x >= left.x + left.width and e.x + e.width <= right.x


def press_keys(*codes):
    for code in codes:
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESS)
    for code in reversed(codes):
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_RELEASE)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.os.path.join(bundle.root, "demo-project")
        harness.os.makedirs(project)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1100, 800)
        harness.wait_start_up_tab(window)
        # A model for the sessions made from now on.
        server = harness.ModelServer(args.model_server, [harness.MODELS, harness.title_answer("Hi"), answer("Hi."), answer("Hi.")], bundle.root)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-tab-strip")
        closers = lambda: harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                           and a.name.startswith("Close tab \u00b7 "))
        plus = wait_named(window, "+", 20, "push button")
        forward = wait_named(window, "Forward", 20, "push button")
        while len(closers()) < TABS:
            before = len(closers())
            harness.act(plus, "Press")
            harness.wait_for(lambda: len(closers()) == before + 1, 30, f"tab {before + 1}")
        buttons = strip_buttons(window, plus, forward)
        assert len(buttons) == TABS, [b.name for b in buttons]
        assert not all(whole_in_strip(b, forward, plus) for b in buttons), "nine tabs fit: the test proves nothing"
        strip = harness.screenshot(args.shots, "tab-strip-nine-tabs")

        # Each tab, pressed in the tree, comes to the front and into sight, the outer ones too.
        for i in [TABS - 1, 1, TABS - 2, 0]:
            button = strip_buttons(window, plus, forward)[i]
            harness.act(button, "Press")
            harness.wait_for(lambda: whole_in_strip(button, forward, plus), 10,
                             f"tab {i + 1} in sight (at {harness.extents(button).x})")
        last = harness.screenshot(args.shots, "tab-strip-first-tab")

        # Keys: from the first tab, Ctrl+PageUp goes round to the last one, Ctrl+PageDown back.
        harness.click(harness.wait_named(window, "Describe the task\u2026", 20, "text"))
        press_keys(CONTROL_L, PAGE_UP)
        harness.wait_for(lambda: whole_in_strip(strip_buttons(window, plus, forward)[TABS - 1], forward, plus), 10,
                         "the last tab in sight after Ctrl+PageUp")
        press_keys(CONTROL_L, PAGE_DOWN)
        harness.wait_for(lambda: whole_in_strip(strip_buttons(window, plus, forward)[0], forward, plus), 10,
                         "the first tab in sight after Ctrl+PageDown")

        # The archive question (asked for a session with a conversation) stands over the middle
        # of the main window.
        harness.act(strip_buttons(window, plus, forward)[TABS - 1], "Press")
        draft = harness.wait_for(lambda: named(window, "Describe the task\u2026", "text"), 30, "the draft box")
        harness.type_into(draft, "hello")
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")
        wait_named(window, "Copy reply", 60, "push button")
        archive = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "push button"
                                                         and a.name.startswith("Archive session \u00b7 ")
                                                         and showing(a)), 20, "an archive button")
        harness.act(archive, "Press")
        question = harness.wait_for(lambda: harness.find(desktop.app, "frame", "Archive session?")
                                    or harness.find(desktop.app, "dialog", "Archive session?"), 10,
                                    "the archive question")
        harness.wait_for(lambda: harness.extents(question).width > 0, 10, "the question's geometry")
        q, w = harness.extents(question), harness.extents(window)
        centre = (q.x + q.width // 2, q.y + q.height // 2)
        assert abs(centre[0] - (w.x + w.width // 2)) < 40 and abs(centre[1] - (w.y + w.height // 2)) < 40, \
            f"question at {q.x},{q.y} {q.width}x{q.height}, window {w.x},{w.y} {w.width}x{w.height}"
        dialog = harness.screenshot(args.shots, "archive-question")
        harness.act(harness.wait_for(lambda: harness.find(question, "push button", "Cancel"), 10, "Cancel"), "Press")
        harness.wait_for(lambda: not (harness.find(desktop.app, "frame", "Archive session?")
                                      or harness.find(desktop.app, "dialog", "Archive session?")), 10,
                         "the question closed")
        assert len(closers()) == TABS, "Cancel closed a tab"

        desktop.close()
        assert desktop.exit_code(20) == 0
        print(f"tab strip: {strip}, {last}, {dialog}")
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "tab-strip-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
