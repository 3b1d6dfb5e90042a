"""Each session keeps its own composer draft. Three session tabs, each with its own half-written
text; a click on another session in the rail, a press of its tab and Ctrl+PageUp bring each
session's own text back into the composer and never write one session's text into another's,
neither in the composer nor in the drafts folder. After kill -9 of the desktop and a restart
every session still holds its own text, and Send in one session sends that session's text."""

import glob
import json
import os
import re
import signal

import harness
from harness import showing, wait_named
import pyatspi

CONTROL_L, PAGE_UP = 37, 112  # X key codes of Xvfb's map


def press_keys(*codes):
    for code in codes:
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESS)
    for code in reversed(codes):
        pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_RELEASE)


def kept_drafts(bundle):
    """The texts of the drafts folder's session drafts."""
    texts = []
    for path in glob.glob(os.path.join(bundle.data, "drafts", "*.draft")):
        try:
            with open(path, encoding="utf-8") as f:
                texts.append(json.load(f).get("text", ""))
        except (OSError, ValueError):
            texts.append(None)
    return sorted(t for t in texts if t is not None)


def text_of(field):
    return field.queryText().getText(0, -1)


# Sessions of one title are told apart by a mark of their id ("Session #3f2a").
SESSION_TAB = re.compile(r"Session( #[0-9a-f]+)?$")
SESSION_ENTRY = re.compile(r"Session( #[0-9a-f]+)?( \u00b7 .*)?$")

closers = harness.tab_closers
composer = harness.composer


def tab_buttons(window):
    """The session tabs' buttons, left to right (every session is called "Session", with the mark
    that tells sessions of one title apart)."""
    plus = harness.extents(wait_named(window, "+", 20, "push button"))
    return sorted(harness.find_all(window, lambda a: a.getRoleName() == "push button" and SESSION_TAB.match(a.name)
                                   and showing(a) and abs(harness.extents(a).y - plus.y) < plus.height),
                  key=lambda a: harness.extents(a).x)


def rail_entries(window):
    """The sessions' entries in the rail: buttons named after a session, left of the tab strip."""
    left = harness.extents(tab_buttons(window)[0]).x
    return harness.find_all(window, lambda a: a.getRoleName() == "push button" and showing(a)
                            and SESSION_ENTRY.match(a.name)
                            and harness.extents(a).x + harness.extents(a).width <= left)


def type_more(field, text):
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the composer")
    pyatspi.Registry.generateKeyboardEvent(0xFF57, None, pyatspi.KEY_SYM)  # End
    before = text_of(field)
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: text_of(field) == before + text, 5, f"{text!r} typed")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "drafts-project")
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        server = harness.ModelServer(args.model_server, [harness.MODELS, harness.model_answer("Done."), harness.model_answer("Done.")], bundle.root)
        harness.add_scripted_provider(harness.HostApi(bundle), project, server, "sk-drafts")
        while len(closers(window)) < 3:
            harness.new_session_tab(window)
        count = 3
        harness.wait_for(lambda: len(tab_buttons(window)) == count, 10, "three tab buttons")

        # Each session gets its own words, typed in its tab.
        texts = {}
        for i in range(count):
            harness.act(tab_buttons(window)[i], "Press")
            field = composer(window)
            harness.wait_for(lambda: text_of(field) == "", 10, f"an empty composer in tab {i}")
            texts[i] = f"Draft {'ABC'[i]} of tab {i}"
            harness.type_into(field, texts[i])
        harness.wait_for(lambda: kept_drafts(bundle) == sorted(texts.values()), 10,
                         f"the three drafts in the drafts folder (have {kept_drafts(bundle)})")
        print(f"typed: {texts}")

        def check(at, how):
            field = composer(window)
            harness.wait_for(lambda: text_of(field) == texts[at], 10,
                             f"tab {at}'s own draft after {how} (shows {text_of(field)!r})")
            harness.wait_for(lambda: kept_drafts(bundle) == sorted(texts.values()), 10,
                             f"every session's own draft on disk after {how} (have {kept_drafts(bundle)})")
            # Time for a wrong write to land: the drafts are written within half a second.
            harness.time.sleep(1.5)
            assert text_of(field) == texts[at], f"after {how}: tab {at} shows {text_of(field)!r}"
            assert kept_drafts(bundle) == sorted(texts.values()), f"after {how}: {kept_drafts(bundle)}"
            print(f"{how}: tab {at} shows its own draft, the files hold each session's own")

        # The last tab is in front, with its text; a click on another session in the rail brings
        # that session's text (which session an entry is, its text tells).
        entries = rail_entries(window)
        assert len(entries) == count, [e.name for e in entries]
        at = None
        for entry in entries:
            harness.click(entry)
            try:
                shown = harness.wait_for(lambda: text_of(composer(window)) != texts[count - 1]
                                         and text_of(composer(window)), 3, "another session's text")
                at = next(i for i, text in texts.items() if text == shown)
                break
            except (AssertionError, StopIteration):
                pass
        assert at is not None, f"no click in the rail shows another session's draft (shows {text_of(composer(window))!r})"
        check(at, "a click in the rail")
        # Typed words follow the session they were typed in.
        type_more(composer(window), " and more")
        texts[at] += " and more"
        other = (at + 1) % count
        harness.act(tab_buttons(window)[other], "Press")
        check(other, "a press of the tab")
        for n in range(count):
            harness.click(composer(window))
            press_keys(CONTROL_L, PAGE_UP)
            check((other - 1 - n) % count, f"Ctrl+PageUp ({n + 1})")

        # After kill -9 each session holds its own text still.
        os.kill(desktop.proc.pid, signal.SIGKILL)
        desktop.proc.wait(10)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_for(lambda: len(closers(window)) == 3, 60, "the three tabs again")
        for i in range(count):
            harness.act(harness.wait_for(lambda: len(tab_buttons(window)) == count and tab_buttons(window)[i],
                                         20, f"tab {i}"), "Press")
            check(i, f"the restart (tab {i})")
        harness.screenshot(args.shots, "session-drafts-after-restart")

        # Send in the session in front sends its own text.
        front = count - 1
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")
        wait_named(window, "Copy reply", 60, "push button")
        harness.wait_for(lambda: harness.first(window, lambda a: showing(a) and a.name == texts[front]),
                         20, "the sent text in the feed")
        assert text_of(composer(window)) == "", text_of(composer(window))
        del texts[front]
        harness.wait_for(lambda: kept_drafts(bundle) == sorted(texts.values()), 10,
                         f"the other drafts kept after the send (have {kept_drafts(bundle)})")
        print("the send carried the session's own text; the other drafts stay")
        desktop.close()
        desktop.exit_code(30)
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "session-drafts-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
