"""What git did not answer is never shown as a fact, against the real desktop, host and git with
a git in front of it that can be made to fail its counts or to answer slower than the host's
limit: a card whose counts failed reads "Merge unknown" and "↑?", never 0 or a clean merge; a git
slower than the limit is the tab's error in the program's words ("Git did not answer within
15 s."), never "This folder is not a Git repository.", and the tab keeps what it last knew.
Screenshots of each state."""

import os

import harness

WRAPPER = """#!/bin/sh
here=$(dirname "$0")
case " $* " in
  *" rev-parse --show-toplevel "*) [ -e "$here/slow" ] && sleep 40 ;;
  *" rev-list "*"--count"*) if [ -e "$here/fail-count" ]; then
      echo "fatal: unable to read the commit graph" >&2; exit 128; fi ;;
esac
exec /usr/bin/git "$@"
"""

NOT_A_REPOSITORY = "This folder is not a Git repository."


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def mark(folder, name, on):
    path = os.path.join(folder, name)
    if on:
        open(path, "w").close()
    elif os.path.exists(path):
        os.remove(path)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, _ = harness.make_project_with_worktree(bundle.root, "feature")
        bin_folder = os.path.join(bundle.root, "bin")
        os.makedirs(bin_folder)
        harness.write_file(bin_folder, "git", WRAPPER)
        os.chmod(os.path.join(bin_folder, "git"), 0o700)
        env = dict(harness.GIT_IDENTITY, PATH=bin_folder + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        desktop, window = harness.open_git_tab(bundle, project, env)
        press(window, "feature", secs=60)
        harness.wait_named(window, "feature", 30, "heading")
        harness.wait_named(window, "Clean merge", 30)

        # Counts git cannot make: unknown, never 0 nor a clean merge.
        mark(bin_folder, "fail-count", True)
        press(window, "Refresh")
        harness.wait_named(window, "Merge unknown", 60)
        harness.wait_for(lambda: harness.named_prefix(window, "\u2191?"), 30, "the ahead badge unknown")
        assert harness.named(window, "Clean merge") is None, "a count git could not make read clean"
        print("counts unknown:", harness.screenshot(args.shots, "git-slow-counts-unknown"))
        mark(bin_folder, "fail-count", False)
        press(window, "Refresh")
        harness.wait_named(window, "Clean merge", 60)

        # Slower than the host's limit: the tab's error, never "not a repository"; the cards stay.
        mark(bin_folder, "slow", True)
        press(window, "Refresh")
        harness.wait_for(lambda: harness.named_prefix(window, "Git did not answer within 15 s."), 60,
                         "the time-out in the program's words")
        assert harness.named(window, NOT_A_REPOSITORY) is None, "a slow git read as no repository"
        assert harness.named_prefix(window, NOT_A_REPOSITORY) is None
        harness.wait_named(window, "feature", 10, "heading")
        print("git slow:", harness.screenshot(args.shots, "git-slow-no-answer"))
        mark(bin_folder, "slow", False)

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-slow-failure"))
        harness.print_logs(bundle)
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
