"""Terminal tabs against the real host: "Terminal" in the rail opens "Terminal: <project>" showing
"Running"; typed keys reach the shell and its output comes back ("echo brelk-$((6*7))" shows
"brelk-42", read through the terminal's accessible description); resizing the window changes the
size the shell sees ("stty size"); "exit 3" shows "Exited (3)"; "Restart" brings "Running" back in
the same tab, with a shell that answers. Screenshot of a coloured prompt and "ls --color"."""

import os
import re
import subprocess
import time

import harness
import pyatspi


def type_line(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return


def lines(terminal):
    return terminal.description.split("\n")


def make_home(root):
    """A home folder whose bash has a coloured prompt."""
    home = os.path.join(root, "home")
    os.makedirs(home)
    with open(os.path.join(home, ".bashrc"), "w", encoding="utf-8") as f:
        f.write("PS1='\\[\\e[1;32m\\]brelk@e2e\\[\\e[0m\\]:\\[\\e[1;34m\\]\\W\\[\\e[0m\\]\\$ '\n")
    return home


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
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = make_project(bundle.root)
        home = make_home(bundle.root)
        env = {"SHELL": "/bin/bash", "HOME": home, "TERM": "xterm-256color", "LANG": "C.UTF-8"}
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=env)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_named(window, "Open folder\u2026", 60)
        # The rail's Terminal opens in the project's folder, known once the host's first snapshot
        # is in: the start-up session's tab shows it.
        harness.wait_start_up_tab(window)

        harness.act(harness.wait_named(window, "Terminal"), "Press")
        terminal = harness.wait_named(window, "Terminal: demo-project", 30, role="terminal")
        status = harness.wait_named(window, "TerminalStatus")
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
        harness.resize_window(desktop.proc.pid, 1280, 810)
        harness.wait_for(lambda: harness.extents(terminal).width > 900, 20, "the wider terminal")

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
        print("after exit:", status.description)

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
    finally:
        if desktop is not None:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
