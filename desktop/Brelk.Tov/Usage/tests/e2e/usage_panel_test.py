"""The usage panel against a real host, driven through the accessibility tree.

usage_panel_test.py <brelk-tov-usage-host-view> <shots folder>

The tool seeds the host's usage store with turns of two models from two sources, shows the panel
and says on standard output what the host itself reports for "7d" and every command the panel
sends. The key figures must show the host's own figures, both models must be listed, "30d" must
send a new query, and clearing after the confirmation must leave the host's store empty and the
panel on its empty state."""

import os
import queue
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                                "tests", "e2e", "desktop"))
import harness  # noqa: E402
import pyatspi  # noqa: E402


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def find_showing(root, role, name):
    return next((a for a in harness.find_all(root, lambda a: a.getRoleName() == role and a.name == name)
                 if showing(a)), None)


def main():
    program, shots = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                            env=environment, start_new_session=True)
    lines = queue.Queue()
    seen = []

    def read():
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))

    threading.Thread(target=read, daemon=True).start()

    def said(prefix, secs=20):
        def look():
            while not lines.empty():
                seen.append(lines.get())
            return next((line for line in seen if line.startswith(prefix)), None)
        return harness.wait_for(look, secs, f"a line {prefix!r} (seen {seen})")

    try:
        expected = dict(part.split("=", 1) for part in said("expected ").split()[1:] if "=" in part
                        and not part.startswith("model="))
        models = [part.split("=", 1)[1] for part in said("expected ").split() if part.startswith("model=")]
        assert len(models) == 2, f"the host should report two models, not {models}"

        desk = pyatspi.Registry.getDesktop(0)
        app = harness.wait_for(lambda: next((a for a in desk if a is not None and a.get_process_id() == proc.pid
                                             and a.childCount), None), 30, "the usage window")

        total = harness.wait_for(lambda: find_showing(app, "label", "Total tokens"), 20, "the Total tokens card")
        # A card says its value and then its detail line, as it shows them.
        harness.wait_for(lambda: total.description.startswith(expected["total-tokens"] + ", In "), 10,
                         f"Total tokens {expected['total-tokens']} with its detail (says {total.description!r})")
        assert " · Out " in total.description, total.description
        turns = find_showing(app, "label", "Model turns")
        assert turns.description.startswith(expected["model-turns"] + ", Avg "), (turns.description, expected)
        for model in models:
            assert find_showing(app, "label", model), f"the models table lacks {model}"
        chart = find_showing(app, "image", "Usage by model") or find_showing(app, "graphic", "Usage by model")
        if chart is not None:
            assert chart.description == "2 models", chart.description
        for name in ("24h", "7d", "30d", "All", "All projects", "Current project", "Refresh", "Clear"):
            assert find_showing(app, "push button", name), f"no {name} button"
        for name in ("Providers", "Models"):
            assert find_showing(app, "combo box", name), f"no {name} picker"
        with_data = harness.screenshot(shots, "usage-panel-data")

        harness.act(find_showing(app, "push button", "30d"), "Press")
        said("sent usage-stats 30d")

        harness.act(find_showing(app, "push button", "Clear"), "Press")
        question = "Clear all saved usage statistics across all projects?"
        harness.wait_for(lambda: find_showing(app, "label", question), 10, "the clear confirmation")
        confirm = harness.wait_for(lambda: next(
            (a for a in harness.find_all(app, lambda a: a.getRoleName() == "push button" and a.name == "Clear"
                                         and a.description == question) if showing(a)), None), 10, "the confirm button")
        asking = harness.screenshot(shots, "usage-panel-confirm")
        harness.act(confirm, "Press")
        said("sent usage-clear 30d")
        harness.wait_for(lambda: find_showing(app, "label", "No usage recorded for this selection yet."), 20,
                         "the empty state")
        empty = harness.screenshot(shots, "usage-panel-empty")

        harness.close_window(proc.pid)
        assert proc.wait(20) == 0, "the tool should end with 0"
        cleared = said("cleared ")
        assert cleared == "cleared requests=0", cleared
        print(f"usage panel on a real host: {with_data}, {asking}, {empty}")
    finally:
        if proc.poll() is None:
            proc.terminate()
            proc.wait(10)


main()
