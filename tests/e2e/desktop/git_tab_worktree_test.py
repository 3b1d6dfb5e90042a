"""The Git tab comes back on the worktree it showed: a repository with its main checkout, a worktree
on a branch and a detached one (which the tab would pick first on its own). For each of main and the
branch, chosen from the rail's Git pane, the desktop is closed and started again; the Git tab is
back on that worktree (its title "Git · <branch>" and its heading). Screenshots of the tab before and
after each restart."""

import os

import harness
from harness import wait_named


def make_repository(root):
    project = harness.make_git_project(root, "repo")
    harness.git(project, "worktree", "add", "-q", "-b", "feature-one", os.path.join(root, "repo-feature-one"))
    harness.git(project, "worktree", "add", "-q", "--detach", os.path.join(root, "repo-detached"), "HEAD")
    harness.write_file(os.path.join(root, "repo-detached"), "scratch.txt", "left here\n")
    return project


def git_tab(window, branch, secs=60):
    return harness.wait_for(lambda: harness.named(window, "Close tab \u00b7 Git \u00b7 " + branch, "push button"),
                            secs, f"the Git tab on {branch}")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project = make_repository(bundle.root)

        def start():
            started = harness.Desktop(bundle.desktop, "--project", project)
            window = started.window("Brelk TOV (Portable)", 30)
            harness.resize_window(started.proc.pid, 1280, 900)
            return started, window

        desktop, window = start()
        harness.act(wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")
        for branch in ("main", "feature-one"):
            harness.act(wait_named(window, "Git", 30, "push button"), "Press")
            harness.act(wait_named(window, branch, 30, "push button"), "Press")
            git_tab(window, branch)
            wait_named(window, branch, 30, "heading")
            print(f"{branch} shown:", harness.screenshot(args.shots, f"git-tab-worktree-{branch}-before"))

            desktop.close()
            assert desktop.exit_code(30) == 0
            desktop, window = start()
            git_tab(window, branch)
            harness.click(wait_named(window, "Git \u00b7 " + branch, 30, "push button"))
            wait_named(window, branch, 30, "heading")
            titles = [a.name for a in harness.tab_closers(window)]
            print(f"{branch} after a restart: tabs {titles}",
                  harness.screenshot(args.shots, f"git-tab-worktree-{branch}-after"))
            assert not any(name.endswith("Repository") for name in titles), titles
        desktop.close()
        assert desktop.exit_code(30) == 0
        desktop = None
    except Exception:
        if desktop and desktop.app:
            print("failed at:", harness.screenshot(args.shots, "git-tab-worktree-failure"))
        harness.print_logs(bundle)
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
