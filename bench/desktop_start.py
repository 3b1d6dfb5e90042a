"""Start of the desktop program with a project to its first painted window, and to the host
connection, with the host already running and with the desktop launching it. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_start.py \
        --desktop build/release/desktop/Brelk.Tov/Brelk.Tov --host build/release/host/brelk-tov-host/brelk-tov-host \
        --shots /tmp/shots [--runs 10]

A frame counts as painted when the scene graph reports it rendered with something drawn or swapped
(qt.scenegraph.time.renderloop); the connection when desktop.log says "Host connected".
"""

import json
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
    env = dict(os.environ, QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true")
    log = os.path.join(bundle.data, "desktop.log")
    before = os.path.getsize(log) if os.path.exists(log) else 0
    start = time.monotonic()
    project = os.path.join(bundle.root, "project")
    os.makedirs(project, exist_ok=True)
    proc = subprocess.Popen([bundle.desktop, "--project", project], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    painted = None
    try:
        for line in proc.stderr:
            match = FRAME.search(line)
            if match and any(int(v) for v in match.groups()):
                painted = time.monotonic() - start
                break
        connected = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, "rb") as f:
                    f.seek(before)
                    if b"Host connected" in f.read():
                        connected = time.monotonic() - start
                        break
            time.sleep(0.005)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(10)
    return painted, connected


def stop_host(bundle):
    path = os.path.join(bundle.data, "host.json")
    try:
        with open(path, encoding="utf-8") as f:
            pid = int(json.load(f)["pid"])
    except (OSError, ValueError, KeyError):
        return
    os.kill(pid, signal.SIGTERM)
    harness.wait_for(lambda: not os.path.exists(f"/proc/{pid}"), 20, "the host to end")


def report(name, samples):
    painted = [p for p, _ in samples if p is not None]
    connected = [c for _, c in samples if c is not None]
    print(f"{name}: first painted window median {statistics.median(painted) * 1000:.0f} ms "
          f"(min {min(painted) * 1000:.0f}, max {max(painted) * 1000:.0f}); host connected median "
          f"{statistics.median(connected) * 1000:.0f} ms (min {min(connected) * 1000:.0f}, "
          f"max {max(connected) * 1000:.0f}); {len(samples)} runs")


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
            stop_host(bundle)
        one_start(bundle)  # leaves a host running
        running = [one_start(bundle) for _ in range(runs)]
        report("with a launch", launched)
        report("with a host running", running)
    finally:
        stop_host(bundle)
        bundle.remove()


main()
