"""A squash merge git cannot commit for want of an identity says so whole, against the real
desktop, host and git: under the worktree's header, where it stays, the message tells how to set
the name and email and that the squash is staged in main with nothing undone; no toast cuts it to
its first sentence. Screenshot of the message."""

import os

import harness

NO_IDENTITY = "Git does not know who is committing"


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, folder = harness.make_project_with_worktree(bundle.root, "feature")
        os.remove(os.path.join(bundle.home, ".gitconfig"))
        # An empty name is refused by git whatever it could guess from the machine.
        env = dict(GIT_AUTHOR_NAME="", GIT_COMMITTER_NAME="")
        desktop, window = harness.open_git_tab(bundle, project, env)
        harness.act(harness.wait_named(window, "feature", 60, "push button"), "Press")
        harness.wait_named(window, "feature", 30, "heading")
        harness.act(harness.wait_named(window, "Merge into main", 60, "push button"), "Press")
        harness.act(harness.wait_named(window, "Merge now", 30, "push button"), "Press")
        said = harness.wait_for(lambda: harness.named_prefix(window, NO_IDENTITY), 60, "the whole refusal")
        assert "git config --global user.name" in said.name, said.name
        assert "staged in the main worktree (nothing was undone)" in said.name, said.name
        assert os.path.isdir(folder), "the worktree went though the merge was not committed"
        print("merge without identity:", harness.screenshot(args.shots, "git-merge-without-identity"))
        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-merge-identity-failure"))
        harness.print_logs(bundle)
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
