"""Start of the desktop program with a project to its first painted window, and to the shell taking
the window (the host found or started), with the host already running and with the desktop
launching it; then the resident memory of the desktop left idle on a project of 50 sessions. Run
under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_start.py \
        --desktop build/release/desktop/Brelk.Tov/Brelk.Tov --host build/release/host/brelk-tov-host/brelk-tov-host \
        --shots /tmp/shots [--runs 10]

A frame counts as painted when the scene graph reports it rendered with something drawn or swapped
(qt.scenegraph.time.renderloop); the shell has the window once the window, found in the
accessibility tree, no longer shows the preparation's status line. The idle figure is VmRSS of the
desktop 5 s after its shell showed the 50 sessions the host made with "new".
"""

import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402

# The OpenGL render loops' line and the software renderer's.
FRAME = re.compile(rb"[Ff]rame rendered (?:with 'software' renderloop )?in \d+ms, (?:polish=\d+, )?"
                   rb"sync=(\d+), render=(\d+), swap=(\d+)")


def shell_shown(proc):
    desk = harness.pyatspi.Registry.getDesktop(0)
    app = next((a for a in desk if a is not None and a.get_process_id() == proc.pid and a.childCount), None)
    return app is not None and harness.find(app, "frame", "Brelk TOV (Portable)") is not None \
        and harness.find(app, "label", "Status") is None


def resident_mb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        kb = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return kb / 1024


def idle_with_sessions(bundle, count=50):
    """The desktop's resident memory, idle on a project whose host holds `count` sessions."""
    project = os.path.join(bundle.root, "project")
    host = harness.HostApi(bundle)
    for _ in range(count):
        host.command({"action": "new", "project": project})
    listed = len((host.command({"action": "list", "project": project}).get("view") or {}).get("sessions") or [])
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([bundle.desktop, "--project", project], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    try:
        harness.wait_for(lambda: shell_shown(proc), 30, "the shell")
        time.sleep(5)
        return listed, resident_mb(proc.pid)
    finally:
        harness.end_process(proc)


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
        harness.wait_for(lambda: shell_shown(proc), 30, "the shell")
        shell = time.monotonic() - start
    finally:
        harness.end_process(proc)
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
        sessions, megabytes = idle_with_sessions(bundle)
        print(f"idle resident memory with {sessions} sessions listed: {megabytes:.0f} MB")
    finally:
        bundle.remove()


main()
