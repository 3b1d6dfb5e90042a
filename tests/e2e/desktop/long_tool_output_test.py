"""A command whose output is one 1 MB word (no space, no line break), against the real desktop,
host and agent with the scripted model: the command runs once allowed, and with its row opened
the output's start is on screen while the window's interface thread answers every X ping and
accessibility query within 250 ms. A screenshot of the opened row."""

import os
import time

import harness
from harness import first, showing, wait_named
from heavy_output_test import ScriptedSession
from load_probes import InterfaceProbe, shaped

SIZE = 1024 * 1024
STALL_LIMIT = 0.25
COMMAND = "cat word.txt"


def tool_row(window):
    return first(window, lambda a: a.name.startswith("Command \u00b7 ") and a.name.endswith(". " + COMMAND)
                 and showing(a))


def main():
    args = harness.arguments()
    slow = harness.SLOWDOWN
    word = shaped("word", SIZE)
    session = ScriptedSession(args, "", [harness.title_answer("Long output"), harness.shell_call("call-1", COMMAND),
                                         harness.model_answer("Printed it.")])
    with session.watched(args.shots, "long-tool-output"):
        with open(os.path.join(session.project, "word.txt"), "w", encoding="ascii") as f:
            f.write(word)
        window = session.window
        session.send()
        harness.wait_for(lambda: tool_row(window), 60 * slow, "the command's row")
        harness.act(wait_named(window, "Allow", 20, "push button"), "Press")
        wait_named(window, "Copy reply", 60 * slow)
        harness.act(wait_named(window, "Intermediate calls", 20, "push button"), "Press")
        row = harness.wait_for(lambda: tool_row(window), 10 * slow, "the command's row in its section")
        toggle = harness.wait_for(lambda: first(row, lambda a: a.getRoleName() == "push button" and showing(a)),
                                  10 * slow, "the row's toggle")
        probe = session.probe = InterfaceProbe(window, session.desktop.proc.pid)
        started = time.monotonic()
        harness.act(toggle, "Press")
        head = word[:24]
        harness.wait_for(lambda: first(window, lambda a: a.name.startswith(head) and showing(a)), 30 * slow,
                         "the output's start on screen")
        shown = time.monotonic() - started
        probe.settle_and_stop(f"1 MB word of output: shown {shown:.2f} s after the row opened; ")
        harness.screenshot(args.shots, "long-tool-output")
        assert session.desktop.proc.poll() is None, f"the desktop ended with {session.desktop.proc.returncode}"
        probe.check(STALL_LIMIT * slow)


if __name__ == "__main__":
    main()
