"""Images sent with messages stay in the conversation, against the real host and agent with the
scripted model. Three messages, each with a picture attached from the picker: a small PNG under a
short prompt; a photo too large to send as it is (scaled down before it goes) under a prompt with
letters outside ASCII on two lines; a picture alone, without words. Once each round ends, its
"You" card shows the picture's thumbnail and its name, and the composer's chip is gone. After the
desktop and the host are stopped and started again, every card shows its picture once more.
Screenshots of the cards, live and after the restart."""

import os
import time
import subprocess

import harness
from harness import named, showing, wait_named

SHIFT_L, RETURN = 50, 36  # X key codes of Xvfb's map

# (file, how it is made, prompt typed before it is sent, the model's reply)
SENDS = [
    ("shot.png", ["-size", "64x48", "xc:red"], "What is in the picture", "A red square."),
    ("photo.jpg", ["-size", "3000x2000", "gradient:blue-green"], "\u00c7a va?\nLook at \u00e9t\u00e9", "A gradient."),
    ("alone.png", ["-size", "40x40", "xc:yellow"], "", "A yellow square."),
]


def sent_thumbnail(window, name):
    """The thumbnail button of a sent picture in the feed, showing."""
    return harness.first(window, lambda a: a.getRoleName() == "push button" and a.name == "Open image: " + name
                         and showing(a))


def type_prompt(field, text):
    """Types a prompt: ASCII as a string, other characters one at a time, line breaks with
    Shift+Enter."""
    for i, line in enumerate(text.split("\n")):
        if i:
            harness.pyatspi.Registry.generateKeyboardEvent(SHIFT_L, None, harness.pyatspi.KEY_PRESS)
            harness.pyatspi.Registry.generateKeyboardEvent(RETURN, None, harness.pyatspi.KEY_PRESSRELEASE)
            harness.pyatspi.Registry.generateKeyboardEvent(SHIFT_L, None, harness.pyatspi.KEY_RELEASE)
            time.sleep(0.1)
        for ch in line:
            if ord(ch) < 128:
                harness.pyatspi.Registry.generateKeyboardEvent(0, ch, harness.pyatspi.KEY_STRING)
            else:
                harness.pyatspi.Registry.generateKeyboardEvent(0x1000000 + ord(ch), None, harness.pyatspi.KEY_SYM)
            time.sleep(0.1)


def attach(window, name):
    harness.act(wait_named(window, "Attach files", 30, "push button"), "Press")
    picker = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "dialog"
                                                    and a.name == "Message attachments" and showing(a)),
                              20, "the attachment picker")
    harness.click(wait_named(picker, name, 20, "label"))
    open_button = wait_named(picker, "Open", 10, "push button")
    harness.wait_for(lambda: harness.enabled(open_button), 10, "Open enabled")
    harness.click(open_button)
    harness.wait_for(lambda: named(window, "Message attachments", "dialog") is None, 20, "the picker closed")
    harness.wait_for(lambda: named(window, name), 20, "the attached image in the composer")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "picture-project")
        for name, how, _, _ in SENDS:
            subprocess.run(["convert", *how, os.path.join(project, name)], check=True)
        answers = [harness.MODELS, harness.title_answer("Picture")] + [harness.model_answer(s[3]) for s in SENDS]
        server = harness.ModelServer(args.model_server, answers, bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        harness.add_scripted_provider(harness.HostApi(bundle), project, server, "sk-picture")
        harness.new_session_tab(window)
        for name, _, prompt, reply in SENDS:
            field = harness.composer(window, 30)
            attach(window, name)
            if prompt:
                harness.act(field, "SetFocus")
                harness.wait_for(lambda: field.getState().contains(harness.pyatspi.STATE_FOCUSED), 5, "focus")
                type_prompt(field, prompt)
            harness.act(wait_named(window, "Send", 20, "push button"), "Press")
            harness.wait_for(lambda: harness.first(window, lambda a: showing(a) and a.name == reply), 60,
                             f"the reply {reply!r}")
            harness.wait_for(lambda: sent_thumbnail(window, name), 20, f"{name} in its \"You\" card")
            assert harness.first(window, lambda a: a.getRoleName() == "push button" and a.name == "Remove"
                                 and a.description == name and showing(a)) is None, \
                f"the composer still holds {name}"
        print(f"live: {harness.screenshot(args.shots, 'sent-image-live')}")

        desktop.close()
        desktop.exit_code(30)
        desktop = None
        bundle.stop_host()

        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_for(lambda: harness.first(window, lambda a: showing(a) and a.name == SENDS[-1][3]), 60,
                         "the last reply after the restart")
        for name, _, _, _ in SENDS:
            harness.wait_for(lambda: sent_thumbnail(window, name), 20, f"{name} after the restart")
        print(f"after the restart: {harness.screenshot(args.shots, 'sent-image-restart')}")
        desktop.close()
        desktop.exit_code(30)
        desktop = None
        print("sent image: ok")
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "sent-image-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.stop_host()
        bundle.remove()


if __name__ == "__main__":
    main()
