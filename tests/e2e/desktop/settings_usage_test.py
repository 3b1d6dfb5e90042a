"""The usage section of the program's settings tab against the real host, through the
accessibility tree. The host's usage store holds turns of two models from two sources (written by
brelk-tov-usage-host-view --seed before the host starts); Settings, then Usage: "Total tokens" and
"Model turns" show the host's own "usage-stats" figures for "7d", both models are listed, "30d"
asks again and shows the host's figures for that range, and "Clear" with its confirmation
empties the host's store and leaves the panel on its empty state. Screenshots with data and
empty."""

import os
import subprocess

import harness
from harness import wait_named


def expected(args, host, project, rng):
    """The host's own figures of a range, as the panel writes them."""
    out = subprocess.run([args.usage_host_view, "--expect", host.socket, host.token, project, rng], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    line = next(line for line in out.splitlines() if line.startswith("expected "))
    parts = line.split()[1:]
    figures = dict(part.split("=", 1) for part in parts if not part.startswith("model="))
    figures["models"] = [part.split("=", 1)[1] for part in parts if part.startswith("model=")]
    return figures


def main():
    args = harness.arguments()
    assert args.usage_host_view, "the test needs --usage-host-view"
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "usage-project")
        os.makedirs(project)
        os.makedirs(bundle.data, mode=0o700, exist_ok=True)
        os.chmod(bundle.data, 0o700)
        subprocess.run([args.usage_host_view, "--seed", bundle.data, project], check=True, timeout=60)

        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            harness.resize_window(desktop.proc.pid, 1280, 900)
            harness.wait_start_up_tab(window)
            harness.act(wait_named(window, "Settings", 60, "push button"), "Press")
            wait_named(window, "Close tab \u00b7 Settings", 30, "push button")
            # The tab opens on Providers; its section buttons follow.
            wait_named(window, "No connections yet.", 60, "label")
            harness.act(wait_named(window, "Usage", 30, "push button"), "Press")
            host = harness.HostApi(bundle)

            week = expected(args, host, project, "7d")
            assert len(week["models"]) == 2, f"the host should report two models, not {week['models']}"
            total = wait_named(window, "Total tokens", 20, "label")
            # A card says its value, then its detail line.
            harness.wait_for(lambda: total.description.startswith(week["total-tokens"] + ", In "), 20,
                             f"Total tokens {week['total-tokens']} (says {total.description!r})")
            turns = wait_named(window, "Model turns", 10, "label")
            assert turns.description.startswith(week["model-turns"] + ", Avg "), (turns.description, week)
            # The table lies below the charts, out of the page's view: its rows are there all the same.
            for model in week["models"]:
                harness.wait_for(lambda: harness.find_all(window, lambda a: a.name == model and a.getRoleName() == "label"),
                                 10, f"{model} in the models breakdown")
            harness.wait_for(lambda: harness.find_all(window, lambda a: a.name == "Models breakdown"), 10,
                             "the models breakdown")
            print("usage with data:", harness.screenshot(args.shots, "settings-usage-data"))

            # "30d" asks the host again: a turn ten days old now counts.
            month = expected(args, host, project, "30d")
            assert month["total-tokens"] != week["total-tokens"], (month, week)
            harness.act(wait_named(window, "30d", 10, "push button"), "Press")
            harness.wait_for(lambda: total.description.startswith(month["total-tokens"] + ", In "), 20,
                             f"Total tokens {month['total-tokens']} for 30d (says {total.description!r})")

            # Clearing asks first, then empties the host's store.
            harness.act(wait_named(window, "Clear", 10, "push button"), "Press")
            question = "Clear all saved usage statistics across all projects?"
            wait_named(window, question, 10, "label")
            confirm = harness.wait_for(lambda: next(
                (a for a in harness.find_all(window, lambda a: a.getRoleName() == "push button" and a.name == "Clear"
                                             and a.description == question) if harness.showing(a)), None),
                10, "the confirming Clear")
            harness.act(confirm, "Press")
            wait_named(window, "No usage recorded for this selection yet.", 20, "label")
            after = expected(args, host, project, "all")
            assert after["requests"] == "0", after
            # Asked of the confirming button itself: a search of the whole tree for what is gone takes minutes.
            assert not harness.showing(confirm), "the confirmation stays open"
            print("usage cleared:", harness.screenshot(args.shots, "settings-usage-empty"))

            desktop.close()
            assert desktop.exit_code(10) == 0


main()
