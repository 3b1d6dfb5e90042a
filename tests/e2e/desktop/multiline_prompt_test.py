"""A prompt of several lines shows as it was typed: three lines typed with Shift+Enter between
them, the third indented, and sent; the "You" card shows the three lines, the third with its
indentation, not one run-on line. Screenshot of the card."""


import harness
from harness import showing, wait_named
import pyatspi

SHIFT_L, RETURN = 50, 36  # X key codes of Xvfb's map
LINES = ["line one", "line two", "  indented line three"]


def text_of(field):
    return field.queryText().getText(0, -1)


def as_typed(text):
    """The shown text with the rich text's line separators and fixed spaces read as typed."""
    return text.replace("\u2028", "\n").replace("\u2029", "\n").replace("\u00a0", " ")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "prompt-project")
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1100, 760)
        harness.wait_start_up_tab(window)
        server = harness.ModelServer(args.model_server, [harness.MODELS, harness.title_answer("Lines"),
                                      harness.model_answer("Got all three.")],
                                     bundle.root)
        harness.add_scripted_provider(harness.HostApi(bundle), project, server, "sk-lines")
        harness.new_session_tab(window)
        field = harness.composer(window, 30)
        harness.type_into(field, LINES[0])
        for line in LINES[1:]:
            before = text_of(field)
            pyatspi.Registry.generateKeyboardEvent(SHIFT_L, None, pyatspi.KEY_PRESS)
            pyatspi.Registry.generateKeyboardEvent(RETURN, None, pyatspi.KEY_PRESSRELEASE)
            pyatspi.Registry.generateKeyboardEvent(SHIFT_L, None, pyatspi.KEY_RELEASE)
            # The keys arrive in their own time: the line break is in before the line is typed.
            harness.wait_for(lambda: len(text_of(field)) > len(before), 10, "the line break")
            so_far = text_of(field)
            pyatspi.Registry.generateKeyboardEvent(0, line, pyatspi.KEY_STRING)
            harness.wait_for(lambda: text_of(field) == so_far + line, 10, f"{line!r} typed")
        typed = "\n".join(LINES)
        assert as_typed(text_of(field)) == typed, repr(text_of(field))
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")
        wait_named(window, "Copy reply", 60, "push button")

        shown = harness.wait_for(lambda: harness.first(window, lambda a: showing(a) and (a.name or "").startswith("line one")
                                                       and "two" in a.name and a.getRoleName() != "push button"), 20,
                                 "the prompt in the feed")
        print(f"the card reads {shown.name!r}")
        assert as_typed(shown.name) == typed, f"the card shows {shown.name!r}, typed {typed!r}"
        shot = harness.screenshot(args.shots, "multiline-prompt")
        card = harness.wait_for(lambda: harness.first(window, lambda a: showing(a) and a.name == "You"), 10, '"You"')
        print(f"multi-line prompt: {shot}, the card at {harness.extents(card).x},{harness.extents(card).y}")
        desktop.close()
        desktop.exit_code(30)
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "multiline-prompt-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
