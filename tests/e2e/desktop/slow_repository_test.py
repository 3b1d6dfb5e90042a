"""A repository whose every git call takes 20 s (a git on PATH that sleeps first), while the host
answers everything else at once: a click on Git must not read as a lost host. Over the whole
time the Git tab works, nothing says "Not connected to the host", the link never connects
again (the host starts no agent for a new connection's session), and the Git view says that the repository is slow while
it works, counting the seconds, until the work ends. A new session meanwhile still starts:
the host answers. Screenshots of the slow notice and of the end."""

import os
import re
import stat
import time

import harness
from harness import showing

GIT_SECONDS = 20
# The Git tab says the repository is slow after a few seconds of work.
SLOW_SAID_WITHIN = 12
# Long enough for the desktop's old quick limit (15 s) and the host's own git limit (15 s) to
# pass, and for two of them one after the other.
WATCH_SECONDS = 40


def slow_git(folder, flag):
    """A git that sleeps 20 s first while `flag` exists, then runs the real one."""
    real = harness.subprocess.run(["sh", "-c", "command -v git"], capture_output=True, text=True,
                                  check=True).stdout.strip()
    os.makedirs(folder)
    script = os.path.join(folder, "git")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nif [ -e '{flag}' ]; then sleep {GIT_SECONDS}; fi\nexec '{real}' \"$@\"\n")
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)


def agent_starts(bundle):
    """How many agents the host started, from its log: each time the window connects again it
    lists the project and opens the session in front, which starts its agent."""
    path = os.path.join(bundle.data, "host.log")
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8", errors="replace") as f:
        return len(re.findall(r"agent started", f.read()))


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = harness.make_git_project(bundle.root, files={"README.md": "# slow\n"})
        bin_dir = os.path.join(bundle.root, "slow-bin")
        flag = os.path.join(bundle.root, "git-is-slow")
        slow_git(bin_dir, flag)
        env = dict(harness.GIT_IDENTITY, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=env)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.wait_start_up_tab(window)
        time.sleep(2)
        starts = agent_starts(bundle)
        print("agent starts before:", starts)

        open(flag, "w").close()
        harness.act(harness.wait_named(window, "Git", 30), "Press")
        clicked = time.monotonic()
        slow = None
        seen = set()
        while time.monotonic() - clicked < WATCH_SECONDS:
            for a in harness.find_all(window, lambda a: showing(a) and a.name and (
                    "Not connected to the host" in a.name or "Connecting to host" in a.name)):
                raise AssertionError(f"{time.monotonic() - clicked:.1f} s after the click: {a.name!r}")
            said = harness.first(window, lambda a: showing(a) and a.name.startswith("The repository is slow"))
            if said is not None:
                seen.add(said.name)
                if slow is None:
                    slow = time.monotonic() - clicked
                    print(f"slow said after {slow:.1f} s: {said.name!r}",
                          harness.screenshot(args.shots, "slow-repository-working"))
            time.sleep(0.25)
        assert slow is not None and slow <= SLOW_SAID_WITHIN, f"the slow repository was not said ({slow})"
        assert len(seen) >= 2, f"the time worked did not count on: {sorted(seen)}"
        assert agent_starts(bundle) == starts, f"the link connected again: {agent_starts(bundle)} agent starts"

        # The host still answers: a new session opens while git is slow.
        before = len(harness.tab_closers(window))
        harness.new_session_tab(window)
        harness.wait_for(lambda: len(harness.tab_closers(window)) > before, 30, "a new session's tab")

        # Git fast again: the work ends and the notice goes, still without a lost host.
        os.remove(flag)
        harness.wait_for(lambda: harness.first(window, lambda a: showing(a) and a.name.startswith(
            "The repository is slow")) is None, 60, "the slow notice gone")
        assert harness.named_prefix(window, "Not connected to the host") is None
        print("after:", harness.screenshot(args.shots, "slow-repository-after"))
        desktop.close()
        assert desktop.exit_code(20) == 0
        desktop = None
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "slow-repository-failure"))
        harness.print_logs(bundle)
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
