"""The desktop's lifetime on a display without a tray (Xvfb has none): the window reopens at the
placement window.json keeps (1000 x 700 at 40, 30); started with --project on an empty folder it
launches the bundle's host, which makes one session that window.json lists; a second start with --project B hands B to the
running window and ends with 0; a close request ends the program with exit code 0 as the tray's exit
item would, with window.json holding the placement and project B while the host still serves; a
start with --background shows the window minimised; SIGTERM ends it with exit code 0, saving
window.json and logging the stop."""

import ctypes
import json
import os
import signal
import subprocess

import harness

XA_WM_HINTS = 35
STATE_HINT = 1 << 1
ICONIC_STATE = 3


def iconic(pid):
    """Whether the process's top-level windows asked to start iconified (WM_HINTS)."""
    states = []

    def read(x, display, window):
        kind, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        value = ctypes.c_void_p()
        if x.XGetWindowProperty(display, window, XA_WM_HINTS, 0, 9, 0, XA_WM_HINTS, ctypes.byref(kind),
                                ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                ctypes.byref(value)) != 0 or not value.value:
            return
        hints = ctypes.cast(value, ctypes.POINTER(ctypes.c_long))
        if items.value >= 3 and hints[0] & STATE_HINT:
            states.append(hints[2])
        x.XFree(value)

    harness._each_window(pid, read)
    return bool(states) and all(state == ICONIC_STATE for state in states)


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def host_serves(bundle):
    pid = int(read_json(os.path.join(bundle.data, "host.json"))["pid"])
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    return True


def shell_shown(window):
    harness.wait_for(lambda: harness.find(window, "label", "Status") is None, 30, "the shell in the window")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        os.makedirs(bundle.data, mode=0o700)
        workspace = os.path.join(bundle.data, "window.json")
        with open(workspace, "w", encoding="utf-8") as f:
            json.dump({"stopOnExit": False,
                       "placement": {"x": 40, "y": 30, "width": 1000, "height": 700, "maximized": False}}, f)
        first = os.path.join(bundle.root, "project-a")
        second = os.path.join(bundle.root, "project-b")
        os.makedirs(first)
        os.makedirs(second)

        # The stored placement: the window opens there at that size.
        desktop = harness.Desktop(bundle.desktop, "--project", first)
        window = desktop.window("Brelk TOV (Portable)")
        shell_shown(window)
        ext = window.queryComponent().getExtents(harness.pyatspi.DESKTOP_COORDS)
        assert (ext.x, ext.y, ext.width, ext.height) == (40, 30, 1000, 700), (ext.x, ext.y, ext.width, ext.height)
        print("placed:", harness.screenshot(args.shots, "desktop-lifetime-placed"))

        # The bundle's host serves and makes the empty project's first session; window.json lists its tab.
        def session_tabs():
            try:
                items = read_json(workspace)["projects"].get(first, {}).get("items", [])
            except (OSError, ValueError, KeyError):
                return None
            return [item for item in items if item["kind"] == "session"] or None
        tabs = harness.wait_for(session_tabs, 30, "the first session's tab in window.json")
        assert len(tabs) == 1, tabs
        assert host_serves(bundle), "no host"

        # A second start hands its project over and ends at once.
        handed = subprocess.run([bundle.desktop, "--project", second], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30)
        assert handed.returncode == 0, handed
        harness.wait_for(lambda: not [n for n in os.listdir(bundle.data) if n.startswith("open-")], 10,
                         "the request taken")

        # Without a tray, a close request ends the program like the tray's exit item.
        desktop.close()
        code = desktop.exit_code(20)
        assert code == 0, code
        stored = read_json(workspace)
        assert stored["project"] == second, stored
        assert stored["placement"] == {"x": 40, "y": 30, "width": 1000, "height": 700, "maximized": False}, stored
        assert host_serves(bundle), "the host stopped with the desktop"

        # A background start shows the window minimised, so that the task bar leads back to it.
        desktop = harness.Desktop(bundle.desktop, "--background")
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_for(lambda: iconic(desktop.proc.pid), 20, "the window minimised")
        shell_shown(window)
        print("background:", harness.screenshot(args.shots, "desktop-lifetime-background"))

        # SIGTERM ends it with 0 and saves on the way out.
        os.remove(workspace)
        desktop.proc.send_signal(signal.SIGTERM)
        code = desktop.exit_code(20)
        assert code == 0, code
        stored = read_json(workspace)
        assert stored["project"] == second, stored
        assert stored["placement"]["width"] == 1000 and stored["placement"]["height"] == 700, stored
        assert host_serves(bundle), "the host stopped with the desktop"
        with open(os.path.join(bundle.data, "desktop.log"), encoding="utf-8") as f:
            log = f.read()
        assert log.count("[INF] TOV desktop stopped with exit code 0") == 2, log
        assert log.count("TOV desktop starting") == 2, log  # the handing start wrote nothing
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
