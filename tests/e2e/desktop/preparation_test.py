"""The desktop's first window: the preparation screen with its title and status line, dark under a
light desktop theme, while the desktop waits to find or start the host; then the shell takes the
window once the bundle's host serves."""

import os
import subprocess

import harness


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        # The desktop waits for connect.lock before it looks for the host: the screen stays up.
        lock = bundle.hold_connect_lock()
        with harness.Desktop(bundle.desktop, env=harness.LIGHT_DESKTOP) as desktop:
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

            lock.close()
            harness.wait_for(lambda: harness.find(window, "label", "Status") is None, 30, "the shell in the window")
            host_json = os.path.join(bundle.data, "host.json")
            assert os.path.exists(host_json), "the desktop started no host"
            assert desktop.proc.poll() is None, "the desktop ended"
            shot = harness.screenshot(args.shots, "desktop-shell")
            print(f"shell: {shot}")

            # A second start hands its project to this desktop, which takes the request.
            project = os.path.join(bundle.root, "second-project")
            os.makedirs(project)
            second = subprocess.run([bundle.desktop, "--project", project], stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=30)
            assert second.returncode == 0, second
            assert second.stderr == "", second.stderr
            harness.wait_for(lambda: not [n for n in os.listdir(bundle.data) if n.startswith("open-")], 10,
                             "the request taken")

            # Without the tray, closing the shell's window ends the program.
            desktop.close()
            code = desktop.exit_code(10)
            assert code == 0, code
            with open(os.path.join(bundle.data, "desktop.log"), encoding="utf-8") as f:
                log = f.read()
            assert "[INF] TOV desktop starting (version: " in log, log
            assert "[INF] TOV desktop stopped with exit code 0" in log, log
            assert log.count("TOV desktop starting") == 1, log  # the second start wrote nothing


main()
