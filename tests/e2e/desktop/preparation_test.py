"""The desktop's first window: the preparation screen with its title and status line, dark under a
light desktop theme."""

import harness


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        desktop = harness.Desktop(bundle.desktop, env=harness.LIGHT_DESKTOP)
        window = desktop.window("Brelk TOV (Portable)")
        harness.wait_for(lambda: harness.find(window, "label", "Brelk TOV"), 10, "title")
        status = harness.wait_for(lambda: harness.find(window, "label", "Status"), 10, "status line")
        assert status.description == "Loading workspace…", status.description
        shot = harness.screenshot(args.shots, "desktop-preparation")
        # The window fills the display from the top left corner: its background is the palette's.
        ext = window.queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
        corner = harness.pixel(shot, ext.x + 5, ext.y + ext.height - 5)
        assert corner == "#080A10", corner
        print(f"preparation screen: {shot}")
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
