"""The attachment and project-folder pickers, end to end: the real program and host on a project
that holds a folder and an image. On a display without a platform picker of its own, Qt Quick
draws the picker: it opens in the project folder (the image and the folder are listed), in the
program's dark colours rather than the stock light frame, with its up button drawn. Choosing the
image attaches it to the message; the folder picker lists the project's folder and Cancel closes
it. Screenshots of both pickers."""

import os
import subprocess

import harness
from harness import named, wait_named


def brightness(colour):
    """The mean of a "#RRGGBB" colour's three channels, 0 to 255."""
    return sum(int(colour[i:i + 2], 16) for i in (1, 3, 5)) / 3


def dialog(window, title):
    return harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "dialog" and a.name == title
                                                  and harness.showing(a)), 20, f"the {title!r} picker")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = harness.make_git_project(bundle.root, files={"README.md": "demo\n", "docs/notes.md": "notes\n"})
        subprocess.run(["convert", "-size", "8x8", "xc:red", os.path.join(project, "shot.png")], check=True)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)

        # The attachment picker opens in the project: its image and its folder are listed.
        harness.act(wait_named(window, "Attach files", 30, "push button"), "Press")
        picker = dialog(window, "Message attachments")
        image = wait_named(picker, "shot.png", 20, "label")
        wait_named(picker, "docs", 10, "label")
        wait_named(picker, "demo-project", 10, "push button")
        shot = harness.screenshot(args.shots, "file-picker-attach-full")
        print("attachment picker:", harness.crop(shot, picker, "file-picker-attach", args.shots))

        # The program's colours: the path bar is not the stock white one, and the up button at
        # its left shows its arrow (light pixels on the dark button).
        up = harness.first(picker, lambda a: a.getRoleName() == "push button" and a.name == "" and harness.showing(a))
        assert up is not None, "no up button"
        e = harness.extents(up)
        frame = harness.extents(picker)
        crumb_end = harness.pixel(shot, frame.x + frame.width * 9 // 10, e.y + e.height // 2)
        assert brightness(crumb_end) < 160, f"the path bar is light ({crumb_end})"
        arrow = [harness.pixel(shot, e.x + dx, e.y + e.height // 2) for dx in range(2, e.width - 2)]
        assert any(brightness(c) > 150 for c in arrow), f"the up button shows no arrow: {sorted(set(arrow))}"
        inside = harness.pixel(shot, e.x + 4, e.y + e.height + 200)
        assert brightness(inside) < 80, f"the picker is not dark ({inside})"

        # Choosing the image attaches it; the picker closes.
        harness.click(image)
        open_button = wait_named(picker, "Open", 10, "push button")
        harness.wait_for(lambda: harness.enabled(open_button), 10, "Open enabled")
        harness.click(open_button)
        harness.wait_for(lambda: named(window, "Message attachments", "dialog") is None, 20, "the picker closed")
        harness.wait_for(lambda: named(window, "shot.png"), 20, "the attached image")

        # The folder picker opens in the project too; Cancel leaves the project as it was.
        project_button = wait_named(window, "Open folder…", 30, "push button")
        harness.act(project_button, "Press")
        picker = dialog(window, "Project folder")
        wait_named(picker, "docs", 20, "label")
        shot = harness.screenshot(args.shots, "file-picker-folder-full")
        print("folder picker:", harness.crop(shot, picker, "file-picker-folder", args.shots))
        harness.click(wait_named(picker, "Cancel", 10, "push button"))
        harness.wait_for(lambda: named(window, "Project folder", "dialog") is None, 20, "the folder picker closed")
        assert project_button.description == "demo-project", project_button.description
        print("file pickers: ok")
    finally:
        if desktop:
            desktop.stop()
        bundle.stop_host()
        bundle.remove()


if __name__ == "__main__":
    main()
