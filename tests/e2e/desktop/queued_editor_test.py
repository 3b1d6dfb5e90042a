"""The queued-message editor driven through the accessibility tree: its text box, attachment and
buttons are named, a refused save keeps it open with the host's error, a later save closes it,
and Cancel closes it without saving."""

import harness


def editor_window(program):
    return harness.wait_for(lambda: harness.find(program.app, "dialog", "Queued message")
                            or harness.find(program.app, "frame", "Queued message"), 10, "queued message window")


def main():
    args = harness.arguments()
    if not args.queued_editor:
        raise SystemExit("--queued-editor is required")
    editor = None
    try:
        editor = harness.Desktop(args.queued_editor)
        window = editor_window(editor)
        text = harness.wait_for(lambda: harness.find(window, "text", "Message text"), 10, "message text box")
        harness.wait_for(lambda: text.queryText().getText(0, -1) == "Check the build", 5, "the message's text")
        assert harness.find(window, "label", "shot.png"), "no attachment line"
        save = harness.find(window, "push button", "Save")
        assert harness.find(window, "push button", "Cancel"), "no Cancel button"
        shot = harness.screenshot(args.shots, "queued-editor")

        harness.act(save, "Press")
        harness.wait_for(lambda: harness.find(window, "label", "The message was already sent."), 5, "the refusal")
        harness.wait_for(lambda: save.getState().contains(harness.pyatspi.STATE_ENABLED), 5, "Save enabled again")
        refused = harness.screenshot(args.shots, "queued-editor-refused")
        harness.act(save, "Press")
        assert editor.exit_code(10) == 0, "a saved edit ends the editor with 0"
        editor.stop()

        editor = harness.Desktop(args.queued_editor)
        window = editor_window(editor)
        harness.act(harness.find(window, "push button", "Cancel"), "Press")
        assert editor.exit_code(10) == 3, "a cancelled edit ends the editor with 3"
        print(f"queued editor: {shot}, {refused}")
    finally:
        if editor:
            editor.stop()


main()
