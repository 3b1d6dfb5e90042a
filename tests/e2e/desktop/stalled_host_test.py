"""A real host that stops (SIGSTOP) after it served the window, while nothing waits on it: the
window notices within a few seconds by itself, shows "Not connected to the host. …" and keeps
that same text on every look until the host runs again (SIGCONT), then clears it.

Then an action that needs the host while it is stopped: "Terminal" in the rail says that it
waits ("Waiting for the host…"); the host stays stopped past the action's own limit, and once it
runs again every word that it is lost (the rail's included) is gone within 2 s, and Terminal
opens its tab. Screenshots of the stalled host's banner, of the waiting action and of the host
back."""

import glob
import json
import os
import signal
import time

import harness
from harness import named_prefix, showing

LOST = "Not connected to the host."
# A stall with nothing in flight is noticed within the link's quiet spell and its question's
# limit (3 s and 5 s) and a margin.
NOTICED_WITHIN = 12
# The window says that an action waits once its command has had no answer for a second.
WAITING_WITHIN = 4
# Longer than an action's quick limit (15 s).
STOPPED_PAST_LIMIT = 18
# Once the host answers again, nothing says that it is lost after this.
GONE_WITHIN = 2


def lost_state(window):
    return named_prefix(window, LOST)


def says_lost(window):
    """Any element that says the host is lost, by its name or its description (the rail's fault
    line), shown."""
    return harness.first(window, lambda a: showing(a) and (a.name.startswith(LOST)
                                                           or (a.description or "").startswith(LOST)))


def waiting_toast(window):
    return harness.first(window, lambda a: a.name == "Waiting for the host\u2026"
                         and a.getRoleName() == "alert" and showing(a))


def close_tabs(window):
    while True:
        closers = [c for c in harness.tab_closers(window) if showing(c)]
        if not closers:
            return
        before = len(harness.tab_closers(window))
        harness.act(closers[0], "Press")
        harness.wait_for(lambda: len(harness.tab_closers(window)) < before, 20, "the tab closed")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    host_pid = None
    try:
        project = harness.make_git_project(bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 1024)
        harness.wait_start_up_tab(window)
        with open(os.path.join(bundle.data, "host.json"), encoding="utf-8") as f:
            host_pid = int(json.load(f)["pid"])
        # No tab in front: the connection's state shows as the window's banner.
        close_tabs(window)
        # The window settles: the commands of its start are answered and nothing waits on the host.
        time.sleep(2)
        assert lost_state(window) is None

        # Stopped while nothing waits on it.
        os.kill(host_pid, signal.SIGSTOP)
        stopped = time.monotonic()
        lost = harness.wait_for(lambda: lost_state(window), NOTICED_WITHIN, "the lost state of a stopped host")
        noticed = time.monotonic() - stopped
        text = lost.name
        print(f"stopped host noticed after {noticed:.1f} s: {text!r}")
        print("stalled host:", harness.screenshot(args.shots, "stalled-host-banner"))
        # On every look while it stays stopped, the same words; the link tries again meanwhile.
        samples = 0
        end = time.monotonic() + 14
        while time.monotonic() < end:
            shown = lost_state(window)
            assert shown is not None, f"the lost state went away after {samples} looks while the host stayed stopped"
            assert shown.name == text, f"the lost state changed to {shown.name!r} from {text!r}"
            samples += 1
            time.sleep(0.2)
        print(f"lost state shown on each of {samples} looks")

        # Running again: the banner goes once the host answers.
        os.kill(host_pid, signal.SIGCONT)
        resumed = time.monotonic()
        harness.wait_for(lambda: says_lost(window) is None, GONE_WITHIN, "the lost state cleared")
        print(f"cleared {time.monotonic() - resumed:.1f} s after the host ran again")
        harness.wait_start_up_tab(window)

        # An action that needs the host while it is stopped says that it waits.
        terminal = harness.wait_named(window, "Terminal")
        os.kill(host_pid, signal.SIGSTOP)
        pressed = time.monotonic()
        harness.act(terminal, "Press")
        waiting = harness.wait_for(lambda: waiting_toast(window), WAITING_WITHIN, "the action's wait said")
        print(f"waiting said after {time.monotonic() - pressed:.1f} s:", waiting.name,
              harness.screenshot(args.shots, "stalled-host-action-waiting"))
        # Stopped past the action's own limit: that command fails; the words that the host is
        # lost are the link's alone, and they go at once when it runs again, the rail's too.
        harness.wait_for(lambda: says_lost(window), NOTICED_WITHIN, "the lost state of the host stopped again")
        time.sleep(STOPPED_PAST_LIMIT - (time.monotonic() - pressed))
        print("stopped past the action's limit:", harness.screenshot(args.shots, "stalled-host-past-limit"))
        os.kill(host_pid, signal.SIGCONT)
        resumed = time.monotonic()
        harness.wait_for(lambda: says_lost(window) is None, GONE_WITHIN, "every word of a lost host gone")
        print(f"every word of a lost host gone {time.monotonic() - resumed:.1f} s after the host ran again",
              harness.screenshot(args.shots, "stalled-host-back"))
        harness.wait_for(lambda: waiting_toast(window) is None, 30, "the wait over once the host answered")
        harness.act(terminal, "Press")
        harness.wait_for(lambda: harness.first(window, lambda a: a.name.startswith("Close tab \u00b7 Terminal")), 30,
                         "the terminal's tab")
        desktop.close()
        assert desktop.exit_code(10) == 0
        desktop = None
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "stalled-host-failure"))
        # The host's and the desktop's logs say whether the host ended or another took over.
        for log in glob.glob(os.path.join(bundle.root, "brelk-tov-data", "*.log")):
            with open(log, errors="replace") as f:
                print(f"== {log}\n{f.read()[-3000:]}")
        raise
    finally:
        if host_pid:
            try:
                os.kill(host_pid, signal.SIGCONT)
            except OSError:
                pass
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
