"""The frame of the desktop's end-to-end tests.

Each test runs under run-desktop-test (its own Xvfb display, session bus and accessibility bus)
and gets the built programs on its command line:

    test.py --desktop <Brelk.Tov> [--host <brelk-tov-host> --agent <brelk-code> --cli <brelk>]
            [--model-server <brelk-scripted-model-server>] [--gallery <brelk-tov-gallery>] --shots <folder>

`Bundle` lays them out as a private portable bundle in a temporary folder (desktop/Brelk.Tov,
host/brelk-tov-host, agent/brelk-code, cli/brelk), so parallel tests never share a data folder.
`Desktop` starts the program there and finds it in the accessibility tree; the helpers wait on
conditions with deadlines, press and toggle through accessibility actions, and take screenshots
of the whole display.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pyatspi


def wait_for(pred, secs, what):
    end = time.monotonic() + secs
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"no {what} within {secs} s")
        time.sleep(0.1)


def find(root, role, name):
    return pyatspi.findDescendant(root, lambda a: a is not None and a.getRoleName() == role and a.name == name)


def find_all(root, pred):
    return pyatspi.findAllDescendants(root, lambda a: a is not None and pred(a))


def act(acc, action):
    """Runs an accessibility action by name: "Press", "Toggle", "SetFocus"."""
    actions = acc.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if action not in names:
        raise AssertionError(f"{acc.getRoleName()} {acc.name!r} has no {action} action (only {names})")
    actions.doAction(names.index(action))


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--desktop", required=True)
    parser.add_argument("--host")
    parser.add_argument("--agent")
    parser.add_argument("--cli")
    parser.add_argument("--model-server")
    parser.add_argument("--gallery")
    parser.add_argument("--shots", required=True)
    return parser.parse_args()


class Bundle:
    """A private copy of the portable bundle; hard links where the file system allows them."""

    def __init__(self, args):
        self.root = tempfile.mkdtemp(prefix="brelk-e2e-")
        self.desktop = self._place(args.desktop, "desktop")
        self.host = self._place(args.host, "host")
        self.agent = self._place(args.agent, "agent")
        self.cli = self._place(args.cli, "cli")

    def _place(self, program, folder):
        if not program:
            return None
        target_dir = os.path.join(self.root, folder)
        os.makedirs(target_dir, exist_ok=True)
        target = os.path.join(target_dir, os.path.basename(program))
        try:
            os.link(program, target)
        except OSError:
            shutil.copy2(program, target)
        return target

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ModelServer:
    """The scripted OpenAI-compatible model server: answers requests with the given responses
    in order ({"status", "body"} or {"sse": [events]}) and ends when the test does."""

    def __init__(self, program, responses, folder):
        script = os.path.join(folder, "model-script.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump(responses, f)
        self.proc = subprocess.Popen([program, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = f"http://127.0.0.1:{int(self.proc.stdout.readline())}"

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Desktop:
    """The desktop program started from a bundle, found in the accessibility tree."""

    def __init__(self, program, *extra, env=None, wait_window=True):
        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        environment.update(env or {})
        self.proc = subprocess.Popen([program, *extra], stdin=subprocess.DEVNULL, env=environment,
                                     start_new_session=True)
        self.app = None
        if wait_window:
            desk = pyatspi.Registry.getDesktop(0)
            self.app = wait_for(lambda: next((a for a in desk if a is not None and a.get_process_id() == self.proc.pid
                                              and a.childCount), None), 30, "window of the desktop program")

    def window(self, title, secs=10):
        return wait_for(lambda: find(self.app, "frame", title), secs, f"window {title!r}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)


# A light desktop theme for the programs started under it: the program must stay dark.
LIGHT_DESKTOP = {"QT_QPA_PLATFORMTHEME": "gtk3", "GTK_THEME": "Adwaita:light"}


def screenshot(shots, name):
    """The whole display as <shots>/<name>.png; fails when the picture is blank."""
    os.makedirs(shots, exist_ok=True)
    path = os.path.join(shots, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    colours = int(subprocess.run(["convert", path, "-format", "%k", "info:"], check=True,
                                 capture_output=True, text=True).stdout)
    if colours <= 1:
        raise AssertionError(f"{path} is blank")
    return path


def pixel(path, x, y):
    """The colour of one pixel of a screenshot as "#RRGGBB"."""
    out = subprocess.run(["convert", path, "-format", f"%[hex:p{{{x},{y}}}]", "info:"], check=True,
                         capture_output=True, text=True).stdout.strip()
    return "#" + out[:6].upper()
