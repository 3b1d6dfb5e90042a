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
kill: the "Not connected to the host." word showing (when it shows long enough to be seen), the new
host's host.json written, and the window working again: the new host serving it (a connection of
the window open on the new host's socket) and the word gone. Each figure is taken when the look at the window that saw it
ended; the time a look takes is reported with them. With the baseline programs, the
tries run one build after the other in turns, each in a bundle of its own, and both are reported,
with the machine's load before and after.
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "desktop"))
import harness  # noqa: E402
from desktop_bench import load, milliseconds, poll  # noqa: E402

# --terminal: a terminal runs beside the session, as in a day's work.
TERMINAL = "--terminal" in sys.argv
if TERMINAL:
    sys.argv.remove("--terminal")




def clients(socket_path):
    """How many connections the host's socket has accepted that are open now (/proc/net/unix lists
    each accepted one under the socket's path, in state 03, connected)."""
    try:
        with open("/proc/net/unix", encoding="utf-8", errors="replace") as f:
            rows = [line.split() for line in f.readlines()[1:]]
    except OSError:
        return 0
    return sum(1 for row in rows if len(row) >= 8 and row[5] == "03" and row[7] == socket_path)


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
        self.shown, self.published, self.back, self.looks = [], [], [], []

    def try_once(self):
        # Idle: nothing has been asked of the host for a moment.
        time.sleep(1.5)
        pid = harness.wait_for(lambda: harness.serving_host(self.bundle), 30, "the host in host.json")
        killed = time.monotonic()
        os.kill(pid, signal.SIGKILL)
        # A window that comes back fast may show its "Not connected" word too briefly to be seen:
        # it is noted when it is, and the window counts as working once the new host serves it
        # (an event stream on the host's socket) and the word is gone.
        seen = published = None
        looks = []
        while True:
            if time.monotonic() - killed > 60:
                raise AssertionError("the window did not work again within 60 s")
            if published is None and harness.serving_host(self.bundle) not in (None, pid):
                published = time.monotonic()
            asked = time.monotonic()
            shown = harness.not_connected(self.window) is not None
            answered = time.monotonic()
            looks.append(answered - asked)
            if shown and seen is None:
                seen = answered
            if published is not None and not shown and clients(harness.HostApi(self.bundle).socket) > 0:
                back = time.monotonic()
                break
            time.sleep(0.005)
        self.looks.extend(looks)
        self.shown.append(None if seen is None else seen - killed)
        self.published.append(published - killed)
        self.back.append(back - killed)
        strip = "not seen" if seen is None else f"at {(seen - killed) * 1000:.0f} ms"
        print(f"{self.name}: strip {strip}, new host at {(published - killed) * 1000:.0f} ms, working at "
              f"{(back - killed) * 1000:.0f} ms", flush=True)

    def report(self):
        print(f"{self.name}: the strip shown after {milliseconds(self.shown)}")
        print(f"{self.name}: the new host published after {milliseconds(self.published)}")
        print(f"{self.name}: the window working again after {milliseconds(self.back)}")
        print(f"{self.name}: a look at the window (the resolution of the figures above) took "
              f"{milliseconds(self.looks)}")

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
