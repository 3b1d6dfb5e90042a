"""The theme's gallery under a light desktop theme: every look dark, and the style's button and
check box answering the accessibility Press and Toggle as they answer a click."""

import harness


def main():
    args = harness.arguments()
    if not args.gallery:
        raise SystemExit("--gallery is required")
    gallery = None
    try:
        gallery = harness.Desktop(args.gallery, env=harness.LIGHT_DESKTOP)
        window = gallery.window("Brelk theme gallery")
        presses = harness.wait_for(lambda: harness.find(window, "label", "Presses"), 10, "press counter")
        toggles = harness.find(window, "label", "Toggles")
        shot = harness.screenshot(args.shots, "theme-gallery")
        ext = window.queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
        assert harness.pixel(shot, ext.x + ext.width - 4, ext.y + ext.height - 4) == "#080A10"

        button = harness.find(window, "push button", "Press me")
        harness.act(button, "Press")
        harness.wait_for(lambda: presses.description == "1", 5, "one press")
        harness.act(button, "Press")
        harness.wait_for(lambda: presses.description == "2", 5, "two presses")

        box = harness.find(window, "check box", "Toggle me")
        assert not box.getState().contains(harness.pyatspi.STATE_CHECKED)
        harness.act(box, "Toggle")
        harness.wait_for(lambda: toggles.description == "1", 5, "one toggle")
        harness.wait_for(lambda: box.getState().contains(harness.pyatspi.STATE_CHECKED), 5, "checked box")
        harness.act(box, "Toggle")
        harness.wait_for(lambda: toggles.description == "2", 5, "two toggles")
        harness.wait_for(lambda: not box.getState().contains(harness.pyatspi.STATE_CHECKED), 5, "cleared box")

        # The style's menu items answer Press as a click: the menu closes and the item triggers.
        picks = harness.find(window, "label", "Picks")
        harness.act(harness.find(window, "push button", "Menu"), "Press")
        item = harness.wait_for(lambda: harness.find(gallery.app, "menu item", "Menu item"), 5, "menu item")
        menu_shot = harness.screenshot(args.shots, "theme-gallery-menu")
        harness.act(item, "Press")
        harness.wait_for(lambda: picks.description == "1", 5, "one pick")
        print(f"gallery: {shot}, {menu_shot}")
    finally:
        if gallery:
            gallery.stop()


main()
