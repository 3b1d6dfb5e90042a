"""Coming back after the host is killed: an idle window on a project with a session open, its host
ended with SIGKILL, to the window working again. Run under its own display:

    tests/e2e/desktop/run-desktop-test bench/desktop_host_recovery.py \
        --desktop build/ci/desktop/Brelk.Tov/Brelk.Tov --host build/ci/host/brelk-tov-host/brelk-tov-host \
        --agent build/ci/agent/brelk-code/brelk-code \
        --model-server build/ci/tests/support/brelk-scripted-model-server --shots /tmp/shots [--runs 8] \
        [--baseline-desktop <another build's Brelk.Tov> --baseline-host <another build's brelk-tov-host>]

As in use, the session has had a round first (the scripted model answers at once), so its agent runs
beside the host. Each try kills the host the desktop found (host.json names it) while nothing runs,
with the Git tab opened once before, and times, from the
kill: the "Not connected to the host." strip showing, the new host's host.json written, and the strip
gone with the session's composer shown again (the window working). With the baseline programs, the
tries run one build after the other in turns, each in a bundle of its own, and both are reported,
with the machine's load before and after.
"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402
from desktop_bench import load, milliseconds, poll  # noqa: E402

NOT_CONNECTED = "Not connected to the host."
# --terminal: a terminal runs beside the session, as in a day's work.
TERMINAL = "--terminal" in sys.argv
if TERMINAL:
    sys.argv.remove("--terminal")


def host_pid(bundle):
    try:
        with open(os.path.join(bundle.data, "host.json"), encoding="utf-8") as f:
            info = json.load(f)
        return int(info["pid"]) if info.get("address") and not info.get("starting") else None
    except (OSError, ValueError, KeyError):
        return None


def strip(window):
    """The window's word that there is no host: the session tab's banner (its text as the
    description of "Start host"), or the shell's strip where no session is in front."""
    return harness.first(window, lambda a: harness.showing(a) and (
        a.name.startswith(NOT_CONNECTED) or (a.description or "").startswith(NOT_CONNECTED)))


class Build:
    """One build's programs in a bundle of its own, its desktop on a project with its start-up
    session's tab in front."""

    def __init__(self, args, name, desktop=None, host=None):
        self.name = name
        self.bundle = harness.Bundle(args)
        self.bundle.use_programs(host_program=host, desktop_program=desktop)
        self.project = harness.make_git_project(self.bundle.root, "recovery-project")
        self.desktop = harness.Desktop(self.bundle.desktop, "--project", self.project)
        self.window = self.desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(self.desktop.proc.pid, 1280, 900)
        harness.wait_start_up_tab(self.window)
        self.server = harness.ModelServer(args.model_server, [harness.MODELS, harness.title_answer("Recovery"),
                                                              harness.model_answer("Round done.")], self.bundle.root)
        harness.add_scripted_provider(harness.HostApi(self.bundle), self.project, self.server, "sk-recovery")
        harness.type_into(harness.composer(self.window, 60), "Look at the project.")
        harness.act(harness.wait_named(self.window, "Send", 20, "push button"), "Press")
        harness.wait_for(lambda: harness.first(self.window, lambda a: harness.showing(a)
                                               and a.name.endswith("Round done.")), 60, "the round's reply")
        if TERMINAL:
            harness.act(harness.wait_named(self.window, "Terminal", 20), "Press")
            harness.wait_for(lambda: harness.named_prefix(self.window, "Close tab \u00b7 Terminal"), 30, "the terminal")
            harness.click(harness.wait_for(lambda: harness.named_prefix(self.window, "Recovery", "push button"), 20,
                                           "the session's tab"))
            harness.composer(self.window, 30)
        self.shown, self.published, self.back = [], [], []

    def try_once(self):
        # Idle: nothing has been asked of the host for a moment.
        time.sleep(1.5)
        pid = harness.wait_for(lambda: host_pid(self.bundle), 30, "the host in host.json")
        killed = time.monotonic()
        os.kill(pid, signal.SIGKILL)
        _, seen = poll(lambda: strip(self.window), 30, "the Not connected strip", every=0.005)
        self.shown.append(seen - killed)
        _, published = poll(lambda: (host_pid(self.bundle) or pid) != pid, 30, "the new host", every=0.005)
        self.published.append(published - killed)
        _, back = poll(lambda: strip(self.window) is None and harness.composer(self.window, 1), 30,
                       "the window working again", every=0.005)
        self.back.append(back - killed)
        print(f"{self.name}: strip at {(seen - killed) * 1000:.0f} ms, new host at "
              f"{(published - killed) * 1000:.0f} ms, working at {(back - killed) * 1000:.0f} ms", flush=True)

    def report(self):
        print(f"{self.name}: the strip shown after {milliseconds(self.shown)}")
        print(f"{self.name}: the new host published after {milliseconds(self.published)}")
        print(f"{self.name}: the window working again after {milliseconds(self.back)}")

    def close(self):
        self.desktop.stop()
        self.server.stop()
        self.bundle.remove()


def main():
    runs = int(harness.take_option("--runs", "8"))
    baseline_desktop = harness.take_option("--baseline-desktop")
    baseline_host = harness.take_option("--baseline-host")
    args = harness.arguments()
    print(f"load before: {load()}")
    builds = []
    try:
        if baseline_desktop or baseline_host:
            builds.append(Build(args, "baseline", baseline_desktop, baseline_host))
        builds.append(Build(args, "this build"))
        for _ in range(runs):
            for build in builds:
                build.try_once()
        harness.screenshot(args.shots, "host-recovery-after")
        for build in builds:
            build.report()
    finally:
        for build in builds:
            build.close()
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()
