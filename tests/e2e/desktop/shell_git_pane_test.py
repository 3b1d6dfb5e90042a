"""The rail's Git pane against the real host and a real repository: it lists the project's two
worktrees, and "Create worktree" with a typed branch name makes a third, which git lists and the
pane shows."""

import os
import subprocess

import harness
from harness import named, showing
import pyatspi


def named_all(root, name):
    return harness.find_all(root, lambda a: a.name == name and showing(a))


def wait_named(root, name, secs=30):
    return harness.wait_named(root, name, secs)


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True, text=True,
                          env=dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.com",
                                   GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.com")).stdout


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "repo")
        os.makedirs(project)
        with open(os.path.join(project, "README.md"), "w", encoding="utf-8") as f:
            f.write("# repo\n")
        git(project, "init", "-q", "-b", "main")
        git(project, "add", ".")
        git(project, "commit", "-q", "-m", "first")
        git(project, "worktree", "add", "-q", "-b", "feature-one", os.path.join(bundle.root, "repo-feature-one"))

        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            # Git writes need a trusted folder.
            harness.act(wait_named(window, "Trust folder", 60), "Press")
            harness.wait_for(lambda: named(window, "Trust folder") is None, 20, "the folder trusted")

            harness.act(wait_named(window, "Git"), "Press")
            wait_named(window, "main")
            wait_named(window, "feature-one")

            toggle = wait_named(window, "New worktree")
            harness.act(toggle, "Press")
            field = harness.wait_for(lambda: next((a for a in harness.find_all(window, lambda a: a.getRoleName() == "text")
                                                   if a.name == "Branch name" and showing(a)), None), 20, "branch field")
            harness.act(field, "SetFocus")
            harness.wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10, "focus in the branch field")
            pyatspi.Registry.generateKeyboardEvent(0, "feature-two", pyatspi.KEY_STRING)
            harness.wait_for(lambda: field.queryText().getText(0, -1) == "feature-two", 10, "typed branch")
            shot = harness.screenshot(args.shots, "shell-git-pane-create")
            print("create form:", shot)
            # The toggle and the form's button are named apart.
            create = harness.wait_for(lambda: len(named_all(window, "Create worktree")) == 1
                                      and named_all(window, "Create worktree")[0], 10, "the form's create button")
            harness.act(create, "Press")

            harness.wait_for(lambda: "[feature-two]" in git(project, "worktree", "list"), 60, "the new worktree in git")
            wait_named(window, "feature-two", 60)
            shot = harness.screenshot(args.shots, "shell-git-pane-created")
            print("created:", shot)
            print(git(project, "worktree", "list"))

            desktop.close()
            assert desktop.exit_code(10) == 0


main()
