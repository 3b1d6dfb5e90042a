"""Start of the desktop program with a project to its first painted window, and to the shell taking
the window (the host found or started), with the host already running and with the desktop
launching it. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_start.py \
        --desktop build/release/desktop/Brelk.Tov/Brelk.Tov --host build/release/host/brelk-tov-host/brelk-tov-host \
        --shots /tmp/shots [--runs 10]

A frame counts as painted when the scene graph reports it rendered with something drawn or swapped
(qt.scenegraph.time.renderloop); the shell has the window once the window, found in the
accessibility tree, no longer shows the preparation's status line.
"""

import os
import re
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402

FRAME = re.compile(rb"frame rendered in \d+ms, sync=(\d+), render=(\d+), swap=(\d+)")


def one_start(bundle):
    env = dict(os.environ, QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    project = os.path.join(bundle.root, "project")
    os.makedirs(project, exist_ok=True)
    start = time.monotonic()
    proc = subprocess.Popen([bundle.desktop, "--project", project], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    painted = None
    try:
        for line in proc.stderr:
            match = FRAME.search(line)
            if match and any(int(v) for v in match.groups()):
                painted = time.monotonic() - start
                break
        desk = harness.pyatspi.Registry.getDesktop(0)

        def shell_shown():
            app = next((a for a in desk if a is not None and a.get_process_id() == proc.pid and a.childCount), None)
            return app is not None and harness.find(app, "frame", "Brelk TOV (Portable)") is not None \
                and harness.find(app, "label", "Status") is None

        harness.wait_for(shell_shown, 30, "the shell")
        shell = time.monotonic() - start
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(10)
    return painted, shell


def report(name, samples):
    painted = [p for p, _ in samples if p is not None]
    shell = [c for _, c in samples]
    print(f"{name}: first painted window median {statistics.median(painted) * 1000:.0f} ms "
          f"(min {min(painted) * 1000:.0f}, max {max(painted) * 1000:.0f}); shell in the window median "
          f"{statistics.median(shell) * 1000:.0f} ms (min {min(shell) * 1000:.0f}, "
          f"max {max(shell) * 1000:.0f}); {len(samples)} runs")


def main():
    runs = 10
    if "--runs" in sys.argv:
        at = sys.argv.index("--runs")
        runs = int(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    args = harness.arguments()
    bundle = harness.Bundle(args)
    try:
        launched = []
        for _ in range(runs):
            launched.append(one_start(bundle))
            bundle.stop_host()
        one_start(bundle)  # leaves a host running
        running = [one_start(bundle) for _ in range(runs)]
        report("with a launch", launched)
        report("with a host running", running)
    finally:
        bundle.remove()


main()
