"""The board tab against the real host, through the accessibility tree: the rail's "Shared board"
opens it; "build is green" posted as FACT is stored by the host as the user's ("user", "User",
"user") and listed; an entry a session writes through the host appears once the board revision
moves, without a click; the user's entry is retracted and gone from the host's list; in Messages,
"hello all" sent to the project channel is in the host's "msg-read" from "user", and a message to
the start-up session goes to that session. Screenshots of the board and of the messages."""

import os
import subprocess
import time

import harness
import pyatspi
from harness import crop, named, named_prefix, showing, wait_named


def git(project, *args):
    subprocess.run(["git", "-C", project, *args], check=True, capture_output=True,
                   env=dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.com",
                            GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.com"))


def make_project(root):
    project = os.path.join(root, "board-project")
    os.makedirs(project)
    with open(os.path.join(project, "README.md"), "w", encoding="utf-8") as f:
        f.write("# board\n")
    git(project, "init", "-q", "-b", "main")
    git(project, "add", ".")
    git(project, "commit", "-q", "-m", "first")
    return project


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = make_project(bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        link = wait_named(window, "Shared board", 60)
        harness.wait_for(lambda: os.path.exists(os.path.join(bundle.data, "host.json")), 30, "host.json")
        host = harness.HostApi(bundle)

        def board_entries():
            return host.command({"action": "board-read", "project": project,
                                 "boardQuery": {"limit": 50}}).get("boardEntries") or []

        # The board tab from the rail, once the start-up's session tab is there.
        harness.wait_for(lambda: named_prefix(window, "Close tab \u00b7 "), 30, "the first session's tab")
        harness.act(link, "Press")
        post = wait_named(window, "Post", 30, role="push button")
        wait_named(window, "FACT", role="push button")
        wait_named(window, "Archive (>30d)", role="push button")

        # Post a FACT as the user.
        summary = wait_named(window, "Concise summary (100 chars; 300 for PATCH_SUMMARY)", role="text")
        harness.act(summary, "SetFocus")
        harness.wait_for(lambda: summary.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the summary")
        pyatspi.Registry.generateKeyboardEvent(0, "build is green", pyatspi.KEY_STRING)
        harness.wait_for(lambda: summary.queryText().getText(0, -1) == "build is green", 10, "typed summary")
        harness.act(post, "Press")
        mine = harness.wait_for(lambda: next((e for e in board_entries() if e["summary"] == "build is green"), None),
                                20, "the posted entry on the host")
        print("stored:", {k: mine.get(k) for k in ("id", "kind", "sessionId", "authorTitle", "authorModel")})
        assert mine["kind"] == "FACT"
        assert mine["sessionId"] == "user" and mine["authorTitle"] == "User" and mine["authorModel"] == "user", mine
        card_name = f"#{mine['id']} FACT build is green"
        wait_named(window, card_name, 20)
        harness.wait_for(lambda: summary.queryText().getText(0, -1) == "", 10, "the summary emptied")

        # A session writes through the host: the board shows it once the revision moves.
        written = host.command({"action": "board-write", "project": project,
                                "boardWrite": {"kind": "OBSERVED", "summary": "cache hit rate dropped",
                                               "detail": "from 80% to 40% since the last release",
                                               "sessionId": "0123456789abcdef0123456789abcdef",
                                               "authorTitle": "Builder", "authorModel": "gpt-5-mini"}})
        other = written["boardEntry"]
        wait_named(window, f"#{other['id']} OBSERVED cache hit rate dropped", 20)
        unfold = wait_named(window, "Unfold", role="push button")
        harness.act(unfold, "Press")
        wait_named(window, "Collapse", 20, role="push button")
        wait_named(window, "from 80% to 40% since the last release", 20)
        shot = harness.screenshot(args.shots, "board-tab-full")
        print("board:", crop(shot, window, "board-tab", args.shots))

        # Retract the user's entry: gone from the desktop and from the host's list. Every board
        # load makes its rows anew, so the card is found again.
        card = wait_named(window, card_name)
        retract = harness.first(card, lambda a: a is not None and a.name == "Retract")
        assert retract is not None, "no Retract in the entry's card"
        harness.act(retract, "Press")
        harness.wait_for(lambda: named(window, card_name) is None, 20, "the retracted entry gone")
        assert all(e["id"] != mine["id"] for e in board_entries()), "the host still lists the retracted entry"

        # Messages: "hello all" to the project channel.
        harness.act(wait_named(window, "Messages", role="push button"), "Press")
        wait_named(window, "Project channel", 20, role="combo box")
        box = wait_named(window, "Write a message to the project channel or selected session\u2026", role="text")
        harness.act(box, "SetFocus")
        harness.wait_for(lambda: box.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the message box")
        pyatspi.Registry.generateKeyboardEvent(0, "hello all", pyatspi.KEY_STRING)
        harness.wait_for(lambda: box.queryText().getText(0, -1) == "hello all", 10, "typed message")
        harness.act(wait_named(window, "Send", role="push button"), "Press")
        message = harness.wait_for(
            lambda: next((m for m in host.command({"action": "msg-read", "project": project,
                                                   "peerMessageQuery": {"limit": 50}}).get("peerMessages") or []
                          if m["body"] == "hello all"), None), 20, "the message on the host")
        print("message:", {k: message.get(k) for k in ("id", "fromSessionId", "fromTitle", "toSessionId")})
        assert message["fromSessionId"] == "user" and message["fromTitle"] == "User", message
        assert not message.get("toSessionId"), message
        wait_named(window, "User", 20, role="list item")

        # A direct message to the start-up session: its id goes to "msg-send".
        picker = wait_named(window, "Project channel", role="combo box")
        e = harness.extents(picker)
        pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, "abs")
        harness.act(picker, "SetFocus")
        harness.wait_for(lambda: picker.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the target picker")
        pyatspi.Registry.generateKeyboardEvent(0xFF54, None, pyatspi.KEY_SYM)  # Down
        target = harness.wait_for(lambda: named_prefix(window, "DM \u2192 ", role="combo box"), 10, "a session chosen")
        print("target:", repr(target.name))
        harness.act(box, "SetFocus")
        harness.wait_for(lambda: box.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the message box")
        pyatspi.Registry.generateKeyboardEvent(0, "please review", pyatspi.KEY_STRING)
        harness.wait_for(lambda: box.queryText().getText(0, -1) == "please review", 10, "typed direct message")
        harness.act(wait_named(window, "Send", role="push button"), "Press")
        direct = harness.wait_for(
            lambda: next((m for m in host.command({"action": "msg-read", "project": project,
                                                  "peerMessageQuery": {"limit": 50}}).get("peerMessages") or []
                          if m["body"] == "please review"), None), 20, "the direct message on the host")
        print("direct:", {k: direct.get(k) for k in ("fromSessionId", "toSessionId", "toTitle")})
        assert direct["fromSessionId"] == "user" and direct.get("toSessionId"), direct
        wait_named(window, "User \u2192 " + direct["toTitle"], 20, role="list item")
        shot = harness.screenshot(args.shots, "board-messages-full")
        print("messages:", crop(shot, window, "board-messages", args.shots))

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        if desktop and desktop.app:
            print("failed at:", harness.screenshot(args.shots, "board-failure"))
            print("showing buttons:", sorted({a.name for a in harness.find_all(
                desktop.app, lambda a: a.getRoleName() == "push button" and showing(a))}))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
