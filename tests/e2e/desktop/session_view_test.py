"""The session view as a developer reads it, against the real host, the real agent and the
scripted model server: a command that waits for the user's answer reads "Waiting for
permission", not "Running"; allowed, its opened row shows what it printed ("hi"), not the
agent's JSON; a second command the user denies reads "Denied". Then a reply that streams and
never ends is cancelled with "Cancel round" while a follow-up waits in the queue: the part of the
reply stays in the feed and the follow-up comes back into the composer. Screenshots of the feed
and of the cancelled round."""

import json
import os
import subprocess

import harness
from harness import named, named_prefix, showing, wait_named
import pyatspi

PROJECT_FILE = "out.txt"
COMMAND = "echo hi > out.txt; cat out.txt"
DENIED = "rm -f out.txt"
PART_REPLY = "Step one is to read the build log"
FOLLOW_UP = "then run the tests"


answer = harness.model_answer
shell_call = harness.shell_call


def endless(text):
    """A reply that streams its first words and then never ends."""
    return {"sse": [json.dumps({"choices": [{"delta": {"role": "assistant", "content": text}}], "model": "m1"})],
            "stall": True}


def text_of(acc):
    return acc.queryText().getText(0, -1).replace("\u2029", "\n")


def type_text(field, text):
    harness.act(field, "SetFocus")
    harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the draft")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: text_of(field) == text, 5, f"{text!r} typed")


def tool_row(window, command):
    return named_prefix(window, "Command \u00b7 ") if command is None else harness.first(
        window, lambda a: a.name.startswith("Command \u00b7 ") and a.name.endswith(". " + command) and showing(a))


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root)
        # The model list and the title, whenever asked; the first round: a command, a second
        # command, the answer; then the second round's endless reply.
        server = harness.ModelServer(args.model_server, [
            harness.MODELS, harness.title_answer("Write hi"), shell_call("call-1", COMMAND),
            shell_call("call-2", DENIED), answer("Wrote out.txt."), endless(PART_REPLY), answer("spare")],
            bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 1024)
        wait_named(window, "New session", 60)

        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-session-view")

        tabs = lambda: [a for a in harness.find_all(window, lambda a: a.name.startswith("Close tab \u00b7 ")
                                                    and showing(a))]
        harness.wait_for(lambda: len(tabs()) >= 1, 30, "the first session's tab")
        count = len(tabs())
        harness.act(wait_named(window, "+", role="push button"), "Press")
        harness.wait_for(lambda: len(tabs()) == count + 1, 30, "a new session tab")

        draft = harness.wait_for(lambda: named(window, "Describe the task\u2026", "text"), 30, "the draft box")
        type_text(draft, "Write hi to out.txt")
        harness.act(wait_named(window, "Send", role="push button"), "Press")

        # The command waits for the user's answer: it is not running yet.
        waiting = harness.wait_for(lambda: tool_row(window, COMMAND), 60, "the command's row")
        harness.wait_for(lambda: waiting.name == f"Command \u00b7 Waiting for permission. {COMMAND}", 20,
                         f"the waiting state (reads {waiting.name!r})")
        asking = harness.screenshot(args.shots, "session-view-waiting")
        harness.act(wait_named(window, "Allow", 20, "push button"), "Press")

        # The second command is denied.
        second = harness.wait_for(lambda: tool_row(window, DENIED), 60, "the second command's row")
        harness.wait_for(lambda: second.name.startswith("Command \u00b7 Waiting for permission."), 20,
                         f"the second command waiting (reads {second.name!r})")
        harness.act(wait_named(window, "Deny", 20, "push button"), "Press")
        wait_named(window, "Copy reply", 60)

        # The round's calls fold into one section once it ends (the scripted model answers at
        # once, so the round may end before a poll sees the live row); opened, the denied
        # command reads Denied, and the first command's row, opened too, shows what it printed
        # and the file it changed.
        harness.act(wait_named(window, "Intermediate calls", 20, "push button"), "Press")
        denied = harness.wait_for(lambda: tool_row(window, DENIED), 10, "the denied command's row")
        harness.wait_for(lambda: denied.name == f"Command \u00b7 Denied. {DENIED}", 10,
                         f"the denied state (reads {denied.name!r})")
        first = harness.wait_for(lambda: tool_row(window, COMMAND), 10, "the command's row")
        assert first.name == f"Command \u00b7 Succeeded. {COMMAND}", first.name
        toggle = harness.wait_for(lambda: harness.first(first, lambda a: a.getRoleName() == "push button"
                                                        and showing(a)), 10, "the row's toggle")
        harness.act(toggle, "Press")
        output = harness.wait_for(lambda: harness.first(window, lambda a: a.name == "hi" and showing(a)), 20,
                                  "the output 'hi'")
        assert not harness.first(window, lambda a: '"stdout"' in a.name and showing(a)), "raw JSON shows"
        assert named_prefix(window, "Changes during command: out.txt"), "no file change in the response"
        print(f"output: {output.getRoleName()} {output.name!r}")
        feed = harness.screenshot(args.shots, "session-view-feed")

        # The file the agent made shows in the Files pane, which was read before it existed.
        harness.act(wait_named(window, "Files", 10, "push button"), "Press")
        harness.wait_for(lambda: harness.first(window, lambda a: a.name.startswith("out.txt") and showing(a)), 30,
                         "out.txt in the Files pane")
        files = harness.screenshot(args.shots, "session-view-files")
        harness.act(wait_named(window, "Agents", 10, "push button"), "Press")

        # A reply that streams and never ends, with a follow-up waiting in the queue.
        draft = harness.wait_for(lambda: named(window, "Describe the task\u2026", "text"), 10, "the draft box")
        type_text(draft, "Explain the build")
        harness.act(wait_named(window, "Send", role="push button"), "Press")
        harness.wait_for(lambda: named_prefix(window, PART_REPLY) or named_prefix(window, "m1. " + PART_REPLY),
                         60, "the streamed part of the reply")
        type_text(draft, FOLLOW_UP)
        harness.act(wait_named(window, "Send", role="push button"), "Press")
        harness.wait_for(lambda: text_of(draft) == "", 10, "the follow-up queued")
        harness.wait_for(lambda: named_prefix(window, FOLLOW_UP), 20, "the queued follow-up's card")
        harness.act(wait_named(window, "Cancel round", 20, "push button"), "Press")

        harness.wait_for(lambda: text_of(draft) == FOLLOW_UP, 30,
                         f"the follow-up back in the composer (holds {text_of(draft)!r})")
        harness.wait_for(lambda: not named(window, "Cancel round", "push button"), 30, "the round's end")
        kept = harness.wait_for(lambda: harness.first(window, lambda a: PART_REPLY in a.name and showing(a)), 30,
                                "the part reply still in the feed")
        print(f"kept: {kept.getRoleName()} {kept.name[:80]!r}")
        cancelled = harness.screenshot(args.shots, "session-view-cancelled")

        desktop.close()
        assert desktop.exit_code(20) == 0
        print(f"session view: {asking}, {feed}, {files}, {cancelled}")
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "session-view-failure")
            shown = harness.find_all(desktop.app, lambda a: showing(a) and a.name)
            print("showing:", [(a.getRoleName(), a.name[:60]) for a in shown][:200])
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
