"""Terminal tabs against the real host: "Terminal" in the rail opens "Terminal: <project>" showing
"Running"; typed keys reach the shell and its output comes back ("echo brelk-$((6*7))" shows
"brelk-42", read through the terminal's accessible description); resizing the window changes the
size the shell sees ("stty size"); "exit 3" shows "Exited (3)"; "Restart" brings "Running" back in
the same tab, with a shell that answers. One Press on "Restart" leaves one terminal on the host,
one on "Kill" none, and closing the tab leaves no terminal and no shell. Screenshot of a coloured
prompt and "ls --color"."""

import os
import re
import subprocess
import time

import harness
import pyatspi


def type_line(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return


def gone(pid):
    """The process has ended (a zombie not yet reaped counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def lines(terminal):
    return terminal.description.split("\n")


def colour_prompt(bundle):
    """Gives the bundle's home a bash with a coloured prompt."""
    with open(os.path.join(bundle.home, ".bashrc"), "w", encoding="utf-8") as f:
        f.write("PS1='\\[\\e[1;32m\\]brelk@e2e\\[\\e[0m\\]:\\[\\e[1;34m\\]\\W\\[\\e[0m\\]\\$ '\n")


def make_project(root):
    project = os.path.join(root, "demo-project")
    os.makedirs(os.path.join(project, "src"))
    os.makedirs(os.path.join(project, "build"))
    for name in ("README.md", "notes.txt", "CMakeLists.txt"):
        with open(os.path.join(project, name), "w", encoding="utf-8") as f:
            f.write("x\n")
    script = os.path.join(project, "run.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n")
    os.chmod(script, 0o755)
    os.symlink("README.md", os.path.join(project, "link"))
    return project


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = make_project(bundle.root)
        colour_prompt(bundle)
        env = {"SHELL": "/bin/bash", "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        with harness.Desktop(bundle.desktop, "--project", project, env=env) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            harness.wait_named(window, "Open folder\u2026", 60)
            # The rail's Terminal opens in the project's folder, known once the host's first snapshot
            # is in: the start-up session's tab shows it.
            harness.wait_start_up_tab(window)

            harness.act(harness.wait_named(window, "Terminal"), "Press")
            terminal = harness.wait_named(window, "Terminal: demo-project", 30, role="terminal")
            status = harness.wait_named(window, "Terminal status")
            harness.wait_for(lambda: status.description == "Running", 20, "the status Running")
            harness.wait_for(lambda: "brelk@e2e" in terminal.description, 30, "the shell's prompt")
            print("terminal:", repr(terminal.name), "status:", status.description)

            # Keys go to the shell through the host; its output comes back through the host.
            harness.click(terminal)
            type_line("echo brelk-$((6*7))")
            harness.wait_for(lambda: "brelk-42" in lines(terminal), 20, "brelk-42 in the terminal")

            # The window's size reaches the shell.
            def stty(mark):
                type_line(f"echo {mark}-$(stty size | tr ' ' x)")
                found = harness.wait_for(lambda: next((l for l in lines(terminal) if re.fullmatch(mark + r"-\d+x\d+", l)), None),
                                         20, f"the size marked {mark}")
                rows, cols = map(int, found.split("-")[1].split("x"))
                return rows, cols
            before = stty("before")
            harness.resize_window(desktop.proc.pid, 1000, 700)
            harness.wait_for(lambda: harness.extents(terminal).width < 900, 20, "the narrower terminal")
            after = stty("after")
            print(f"stty size before {before}, after resizing the window {after}")
            assert after != before and after[1] < before[1], f"the shell still sees {after}"
            # The host's record of the terminal follows the new size.
            host = harness.HostApi(bundle)
            listed = lambda: (host.command({"project": project, "action": "terminal-list"}).get("terminals") or [{}])[0]
            harness.wait_for(lambda: (listed().get("rows"), listed().get("cols")) == after, 20,
                             f"the host's record at {after} (has {listed().get('rows')}x{listed().get('cols')})")
            harness.resize_window(desktop.proc.pid, 1280, 810)
            harness.wait_for(lambda: harness.extents(terminal).width > 900, 20, "the wider terminal")

            # What the shell is told it may draw; a combining mark stays on its letter.
            type_line("echo colours-$COLORTERM-$(tput colors)")
            harness.wait_for(lambda: "colours-truecolor-256" in lines(terminal), 20, "true colour and 256 colours")
            type_line("printf 'caf\\x65\\xcc\\x81-mark\\n'")
            harness.wait_for(lambda: "cafe\u0301-mark" in lines(terminal), 20, "the accent over its e")
            time.sleep(0.3)  # the frame after the last output
            shot = harness.screenshot(args.shots, "terminal-tab-marks-full")
            print("marks:", harness.crop(shot, window, "terminal-tab-marks", args.shots))

            # A coloured prompt and a coloured listing.
            type_line("clear; ls --color=auto; printf '\\e[38;2;255;128;0mtrue colour\\e[0m \\e[48;5;57m 256 \\e[0m\\n'")
            harness.wait_for(lambda: any("README.md" in l for l in lines(terminal)), 20, "the listing")
            harness.wait_for(lambda: "true colour" in terminal.description, 20, "the coloured line")
            time.sleep(0.3)  # the frame after the last output
            shot = harness.screenshot(args.shots, "terminal-tab-full")
            print("terminal tab:", harness.crop(shot, window, "terminal-tab", args.shots))

            # The shell's end shows its exit code.
            type_line("exit 3")
            harness.wait_for(lambda: status.description == "Exited (3)", 30, "the status Exited (3)")
            # Nothing left to kill: Kill goes, Restart stays.
            harness.wait_for(lambda: not harness.showing(harness.named(window, "Kill", "push button")), 10,
                             "Kill gone once the shell ended")
            assert harness.showing(harness.wait_named(window, "Restart", role="push button")), "no Restart"
            print("after exit:", status.description)
            shot = harness.screenshot(args.shots, "terminal-tab-exited-full")
            print("exited:", harness.crop(shot, window, "terminal-tab-exited", args.shots))

            # Restart: a new shell in the same tab.
            harness.act(harness.wait_named(window, "Restart", role="push button"), "Press")
            harness.wait_for(lambda: status.description == "Running", 30, "Running after the restart")
            terminal = harness.wait_named(window, "Terminal: demo-project", 30, role="terminal")
            harness.wait_for(lambda: "brelk@e2e" in terminal.description, 30, "the new shell's prompt")
            harness.click(terminal)
            type_line("echo again-$((5+5))")
            harness.wait_for(lambda: "again-10" in lines(terminal), 20, "again-10 in the restarted terminal")
            closers = harness.find_all(window, lambda a: a.name.startswith("Close tab \u00b7 Terminal") and harness.showing(a))
            assert len(closers) == 1, f"expected one terminal tab, found {[c.name for c in closers]}"
            print("restart: Running in the same tab")

            # Each button of the view, pressed once through the accessibility tree, acts once: one
            # Press on Restart leaves exactly one terminal (a new one), one on Kill none.
            host = harness.HostApi(bundle)
            terminals = lambda: host.command({"project": project, "action": "terminal-list"}).get("terminals") or []
            shells = set()
            for _ in range(2):
                before = terminals()
                assert len(before) == 1, before
                shells.add(before[0]["pid"])
                harness.act(harness.wait_named(window, "Restart", role="push button"), "Press")
                harness.wait_for(lambda: [t["id"] for t in terminals()] not in ([], [before[0]["id"]]), 20, "the new terminal")
                time.sleep(0.5)  # a second terminal would come within milliseconds
                after = terminals()
                assert len(after) == 1, f"one Press on Restart left {len(after)} terminals"
                shells.add(after[0]["pid"])
            harness.wait_for(lambda: status.description == "Running", 30, "Running after the restarts")
            harness.act(harness.wait_named(window, "Kill", role="push button"), "Press")
            harness.wait_for(lambda: terminals() == [], 20, "no terminal after Kill")
            harness.wait_for(lambda: status.description != "Running", 20, "the status after Kill")
            print("after Kill:", status.description)
            harness.act(harness.wait_named(window, "Restart", role="push button"), "Press")
            harness.wait_for(lambda: len(terminals()) == 1, 20, "a terminal again")
            time.sleep(0.5)
            assert len(terminals()) == 1, terminals()
            shells.add(terminals()[0]["pid"])

            # Closing the tab ends its terminal: no terminal and no shell are left.
            harness.act(harness.wait_named(window, closers[0].name), "Press")
            harness.wait_for(lambda: terminals() == [], 20, "no terminal after closing the tab")
            harness.wait_for(lambda: all(gone(pid) for pid in shells), 20, "every shell ended")
            print(f"tab closed: no terminal, {len(shells)} shells all ended")


if __name__ == "__main__":
    main()
