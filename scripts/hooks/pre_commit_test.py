#!/usr/bin/env python3
"""The pre-commit hook in a scratch repository: what it lets through and what it stops.

Each case stages files in a fresh repository holding the hook, the format check, the floor check
and a small host library, commits with the hook, and looks at the outcome and the hook's words.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
COPIED = [".clang-format", "scripts/check-format", "scripts/hooks/pre-commit", "tools/include_floors.py"]

GOOD = "#include \"base/log.hpp\"\n\nint run() { return log(); }\n"
BAD = "int run( ) {return 1;}\n"
BACK_UP = "#include \"verbs/run.hpp\"\n\nint log() { return 0; }\n"
THEME_MODULE = "qt_add_qml_module(theme URI Brelk.Theme VERSION 1.0 DEPENDENCIES QtQuick QML_FILES Badge.qml)\n"
SHELL_MODULE = "qt_add_qml_module(shell URI Brelk.ShellTemplates VERSION 1.0 QML_FILES Picker.qml)\n"


class Repo:
    def __init__(self, root):
        self.root = root
        for path in COPIED:
            os.makedirs(os.path.dirname(os.path.join(root, path)) or root, exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, path), os.path.join(root, path))
        self.git("init", "-q")
        self.write("host/brelk-tov-host/src/base/log.hpp", "#pragma once\n\nint log();\n")
        self.write("host/brelk-tov-host/src/base/log.cpp", "#include \"base/log.hpp\"\n\nint log() { return 0; }\n")
        self.write("host/brelk-tov-host/src/verbs/run.hpp", "#pragma once\n\nint run();\n")
        self.write("host/brelk-tov-host/src/verbs/run.cpp", GOOD)
        self.write("desktop/Brelk.Tov/Theme/CMakeLists.txt", THEME_MODULE)
        self.write("desktop/Brelk.Tov/Theme/Badge.qml", "import QtQuick\n\nItem {}\n")
        self.write("desktop/Brelk.Tov/Shell/CMakeLists.txt", SHELL_MODULE)
        self.write("desktop/Brelk.Tov/Shell/Picker.qml", "import QtQuick\nimport Brelk.Theme\n\nItem {}\n")
        self.git("add", "-A")
        self.git("commit", "-q", "--no-verify", "-m", "start")

    def git(self, *args):
        env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
                   GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")
        return subprocess.run(["git", "-c", "core.hooksPath=scripts/hooks", *args], cwd=self.root,
                              env=env, capture_output=True, text=True)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)

    def commit(self, **files):
        for path, text in files.items():
            self.write(path.replace("__", "/"), text)
        self.git("add", "-A")
        return self.git("commit", "-q", "-m", "change")


class PreCommit(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="brelk-pre-commit-test-")
        self.repo = Repo(self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_cases(self):
        lib = "host__brelk-tov-host__src__"
        cases = [
            # (name, files staged, commits, words the hook says)
            ("a formatted file", {lib + "verbs__more.cpp": "int more() { return 2; }\n"}, True, None),
            ("a file that is not C++", {"notes.md": "anything( )\n"}, True, None),
            ("a misformatted file", {lib + "verbs__bad.cpp": BAD}, False, "bad.cpp:1:"),
            ("an include back up", {lib + "base__log.cpp": BACK_UP}, False,
             "pre-commit: host floors: src/base/log.cpp: base (0) includes verbs/run.hpp from verbs"),
            ("a Theme file importing a higher module", {"desktop__Brelk.Tov__Theme__Badge.qml":
                                                        "import QtQuick\nimport Brelk.ShellTemplates\n\nItem {}\n"},
             False, "pre-commit: desktop floors: Theme/Badge.qml: Theme (2) imports Brelk.ShellTemplates from Shell"),
            ("a Theme module depending on a higher one", {"desktop__Brelk.Tov__Theme__CMakeLists.txt":
                                                          THEME_MODULE.replace("QtQuick", "QtQuick Brelk.ShellTemplates")},
             False, "pre-commit: desktop floors: Theme/CMakeLists.txt: Theme (2) depends on Brelk.ShellTemplates from Shell"),
            ("an import down the floors", {"desktop__Brelk.Tov__Shell__Tabs.qml": "import Brelk.Theme\n\nItem {}\n"},
             True, None),
        ]
        for name, files, commits, words in cases:
            with self.subTest(name):
                result = self.repo.commit(**files)
                self.assertEqual(result.returncode == 0, commits, result.stderr)
                if words:
                    self.assertIn(words, result.stderr)
                if not commits:
                    self.repo.git("reset", "-q", "--hard")

    def test_the_staged_text_is_checked_not_the_working_tree(self):
        path = "host/brelk-tov-host/src/verbs/run.cpp"
        self.repo.write(path, BAD)
        self.repo.git("add", path)
        self.repo.write(path, GOOD)  # mended, but not staged
        result = self.repo.git("commit", "-q", "-m", "change")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("run.cpp:1:", result.stderr)

    def test_an_include_back_up_the_last_commit_had_stops_no_other_change(self):
        self.repo.write("host/brelk-tov-host/src/base/log.cpp", BACK_UP)
        self.repo.git("add", "-A")
        self.assertEqual(self.repo.git("commit", "-q", "--no-verify", "-m", "kept").returncode, 0)
        # The same include on another line, and a change elsewhere, go through.
        result = self.repo.commit(**{"host__brelk-tov-host__src__base__log.cpp": "// The log.\n" + BACK_UP,
                                     "host__brelk-tov-host__src__verbs__more.cpp": "int more() { return 2; }\n"})
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    sys.exit(unittest.main())
