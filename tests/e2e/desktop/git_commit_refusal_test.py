"""A commit the host refuses for thirteen unmerged files, against the real host and real git: the
refusal's sentence and the thirteen files are said once, under the commit box that was refused,
with no toast over the file rows, and git's log stays as it was. Screenshot of the refusal."""

import os

import harness

FILES = [f"part-{n:02}.txt" for n in range(1, 14)]
SENTENCE = "Cannot commit: 13 file(s) still have merge conflicts."
HEADING = SENTENCE + " Resolve them, or abort the merge, first."


def make_repository(root):
    project = os.path.join(root, "repo")
    os.makedirs(project)
    for name in FILES:
        harness.write_file(project, name, "base\n")
    harness.git(project, "init", "-q", "-b", "main")
    harness.git(project, "add", ".")
    harness.git(project, "commit", "-q", "-m", "first")
    # A worktree whose merge of main stops on a conflict in every file.
    stuck = os.path.join(root, "repo-stuck")
    harness.git(project, "worktree", "add", "-q", "-b", "stuck", stuck)
    for name in FILES:
        harness.write_file(stuck, name, "stuck\n")
        harness.write_file(project, name, "main\n")
    harness.git(stuck, "commit", "-q", "-am", "stuck side")
    harness.git(project, "commit", "-q", "-am", "main side")
    harness.git(stuck, "merge", "main", check=False)
    assert sorted(harness.git(stuck, "diff", "--name-only", "--diff-filter=U").split()) == FILES
    return project, stuck


def press(window, name, role="push button", secs=30):
    harness.act(harness.wait_named(window, name, secs, role), "Press")


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        project, stuck = make_repository(bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project, env=harness.GIT_IDENTITY)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.act(harness.wait_named(window, "Trust folder", 60), "Press")
        harness.wait_for(lambda: harness.named(window, "Trust folder") is None, 20, "the folder trusted")

        head = harness.git(stuck, "rev-parse", "HEAD")
        press(window, "Git")
        press(window, "stuck")
        harness.wait_named(window, "stuck", 30, "heading")
        harness.wait_named(window, "Conflicts: 13", 30)
        press(window, "Local changes", None)
        harness.type_into(harness.wait_named(window, "Commit title", 30, "text"), "Resolve")
        press(window, "Commit")

        # The sentence once, under the box; no toast repeats it over the rows.
        listing = harness.wait_for(lambda: harness.named(window, SENTENCE, "list"), 30, "the refused files")
        harness.wait_named(window, HEADING, 30)
        shot = harness.screenshot(args.shots, "git-commit-refusal")
        print("refusal:", shot)
        toasts = harness.find_all(window, lambda a: a.name == SENTENCE and a.getRoleName() != "list"
                                  and harness.showing(a))
        assert not toasts, f"a toast repeats the refusal: {[a.getRoleName() for a in toasts]}"
        long_texts = harness.find_all(window, lambda a: harness.showing(a) and a.name.startswith("Cannot commit")
                                      and a.name not in (SENTENCE, HEADING))
        assert not long_texts, f"a refusal text beside the sentence: {[a.name for a in long_texts]}"

        # The files, listed under the commit box, each by its path.
        rows = harness.wait_for(lambda: [a.name for a in harness.find_all(
            listing, lambda a: a.getRoleName() == "list item")] if listing.childCount >= 13 else None,
            30, "thirteen rows")
        assert sorted(rows) == FILES, rows
        heading = harness.named(window, HEADING)
        assert heading, "no heading over the refused files"
        assert harness.extents(heading).y < harness.extents(listing).y
        commit_box = harness.named(window, "Commit title", "text")
        assert harness.extents(listing).y > harness.extents(commit_box).y, "the files are not under the commit box"

        assert harness.git(stuck, "rev-parse", "HEAD") == head, "a commit was made"

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "git-commit-refusal-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()


main()
