"""The editor of a queued message over the real session view: while a round streams slowly, a second
message waits in the queue; its Edit opens the "Edit message" dialog and the window behind it is
dimmed (its pixels darker than before), also once the window is made its smallest, until the
dialog closes. Screenshots with the dialog open at the window's default size and at its smallest."""

import os

import harness
from harness import wait_for, wait_named
from load_probes import streamed


def brightness(shot, x, y):
    colour = harness.pixel(shot, x, y).lstrip("#")
    return sum(int(colour[i:i + 2], 16) for i in (0, 2, 4))


def find_editor(app):
    return next((harness.find(app, role, name) for role in ("dialog", "frame") for name in ("Edit message", "Queued message")
                 if harness.find(app, role, name)), None)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "edit-project")
        slow = streamed("A slow answer. " * 40, piece=15, every_ms=600)
        server = harness.ModelServer(args.model_server, [
            harness.MODELS, harness.title_answer("Edited"), slow, slow, slow], bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-edit")

        harness.type_into(harness.composer(window, 30), "Start a long round.")
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")
        wait_for(lambda: harness.find_all(window, lambda a: "A slow answer." in (a.name or "")), 30, "the reply streaming")
        harness.type_into(harness.composer(window, 30), "Then this.")
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")

        def edit_button():
            return next((a for a in harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                                     and a.name == "Edit") if harness.showing(a)), None)

        def brightness_now(spot):
            shot = harness.screenshot(args.shots, "edit-message-now")
            value = brightness(shot, *spot)
            os.remove(shot)
            return value

        for width, height in ((1280, 810), (700, 400)):
            # Sized before the dialog opens: the harness resizes every window of the program.
            harness.resize_window(desktop.proc.pid, width, height)
            wait_for(lambda: harness.extents(window).width == width, 10, f"{width} wide window")
            frame = harness.extents(window)
            spot = (frame.x + frame.width // 2, frame.y + 20)
            plain = brightness_now(spot)
            harness.act(wait_for(edit_button, 20, "the queued message's Edit"), "Press")
            dialog = wait_for(lambda: find_editor(desktop.app), 20, "the Edit message dialog")
            shot = harness.screenshot(args.shots, f"edit-message-dialog-{width}")
            dimmed = brightness(shot, *spot)
            print(f"{width} x {height}: behind the dialog {dimmed}, before {plain}")
            assert dimmed < plain, f"the window behind the dialog is not dimmed ({dimmed} vs {plain})"
            harness.act(harness.find(dialog, "push button", "Cancel"), "Press")
            wait_for(lambda: find_editor(desktop.app) is None, 20, "the dialog closed")
            wait_for(lambda: brightness_now(spot) >= plain, 10, "the dim gone with the dialog")
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "edit-message-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
