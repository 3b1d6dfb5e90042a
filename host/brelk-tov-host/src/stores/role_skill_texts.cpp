// The texts of the built-in role skills, written with line feeds; the table hands
// them out with CR LF line ends.

#include "stores/role_skill_texts.hpp"

namespace brelk::host::stores::role_skill_texts {

const std::string_view kCommitDraft = R"skill(---
name: commit-draft
description: Draft a commit title and description from local changes and fill the TOV commit form via brelk git commit-draft.
---

# Commit draft

Write a commit title and description for the user's local changes and put them into the commit form of TOV. Do not commit anything yourself.

1. Find the target worktree. When the message holds a marker of the form `[git worktree: ... | path: <path> | ...]`, use that path; otherwise use the current folder.
2. Inspect the changes read-only: `git -C "<path>" status --short`, `git -C "<path>" diff --stat`, `git -C "<path>" diff` and `git -C "<path>" diff --cached`. Never stage, commit, stash or reset.
3. When there are no changes, say so briefly and stop.
4. Draft a one-line title in the imperative mood, at most 72 characters when practical, and a short description of what changed and why (a few lines or bullets). Write both in the user's language.
5. Store the draft in the commit form:
   `brelk git commit-draft --worktree "<path>" --title "<title>" --description "<description>"`
   For a description with quotes or several lines use `--description-stdin` and pass the text on standard input, or write it to a file under `BRELK_SCRATCH` and use `--description-file "<file>"`.
6. Confirm briefly that the draft is in the commit form; repeat the title.
)skill";

const std::string_view kMergeWorktree = R"skill(---
name: merge-worktree
description: Review a worktree's net diff, squash-merge it into the currently selected default base branch, and remove the worktree with all on-disk artifacts.
---

# Merge a worktree

Merge the work of one worktree into its base branch, then remove the worktree, its branch and everything it left on disk. Work carefully: stop and explain instead of guessing.

1. Identify the repository and the worktree.
   - The repository root is the main checkout: `git rev-parse --path-format=absolute --git-common-dir`, then its parent folder.
   - The worktree is the one named in the message (a `[git worktree: ... | path: <path> | ...]` marker), else the current folder.
   - Its branch: `git -C "<worktree>" branch --show-current`.
   - The target branch: the `default base:` value of the marker when present, else its `base:` value, else the branch checked out in the main checkout.
2. Refuse and explain when:
   - the worktree is the main checkout;
   - the worktree is on a detached HEAD, or its branch is the target branch;
   - another session works in the worktree (`brelk msg peers` lists the sessions and their folders);
   - the worktree has uncommitted changes (`git -C "<worktree>" status --porcelain` is not empty). Offer to commit them first.
3. Review the net diff: `git -C "<root>" diff --stat <target>...<branch>` and `git -C "<root>" log --oneline <target>..<branch>`. Summarize what the merge brings in.
4. Preflight conflicts without touching any checkout:
   `git merge-tree --write-tree <target> <branch>` (run in the repository root)
   A non-zero exit or conflict lines mean conflicts: list the files and stop; suggest the resolve-conflicts skill.
5. Merge in the main checkout, which must have the target branch checked out and no uncommitted changes:
   - default: `git -C "<root>" merge --squash <branch>`, then `git -C "<root>" commit` with a title and description that sum up the worktree's commits;
   - when the user asked for `--ff-only`: `git -C "<root>" merge --ff-only <branch>`;
   - when the user asked for `--no-ff`: `git -C "<root>" merge --no-ff <branch>`.
6. Verify: `git -C "<root>" status` is clean and `git -C "<root>" log -1 --stat` shows the merge. When the project has a quick build or test command, run it and report the result. Never push.
7. Remove the worktree with all on-disk artifacts:
   - First detach links inside it so that nothing outside is deleted through them: find symbolic links and junctions below the worktree (`find "<worktree>" -type l`) and remove the links themselves, never their targets.
   - `git -C "<root>" worktree remove "<worktree>"`; when git refuses because of untracked build output, delete what remains of the folder, then `git -C "<root>" worktree prune`.
   - Delete the branch: `git -C "<root>" branch -D <branch>` after a squash merge (its commits are not ancestors of the target), `git -C "<root>" branch -d <branch>` otherwise.
8. Report: the target branch, the merge commit, the files changed, the checks run and that the worktree and its branch are gone.
)skill";

const std::string_view kOvernightSummary = R"skill(---
name: overnight-summary
description: Summarize commits across all active worktrees against the base branch, highlight file overlaps or conflicts, and recommend the safest merge order.
---

# Overnight summary

Give the user a morning overview of the work in all worktrees. Everything here is read-only: never commit, merge, rebase, reset or delete.

1. List the worktrees: `git worktree list --porcelain`. Skip the main checkout and worktrees on a detached HEAD.
2. Determine the base branch: the `default base:` or `base:` value of a `[git worktree: ...]` marker in the message, else the branch of the main checkout.
3. For each worktree and its branch:
   - commits ahead and behind: `git rev-list --left-right --count <base>...<branch>`;
   - the commits: `git log --oneline <base>..<branch>`;
   - diff statistics: `git diff --stat <base>...<branch>`;
   - local changes not yet committed: `git -C "<worktree>" status --short`.
4. Find overlaps: files changed by more than one branch. For each pair of branches that share files, check for conflicts with `git merge-tree --write-tree <base> <branch>` per branch and, for the pair, by merging one into the other the same way.
5. Recommend a merge order: first branches that are small, up to date and touch no shared files; then the others, the branch that others depend on first; name the conflicts that each step will raise.
6. Answer with one short section per worktree and the recommended order at the end.
)skill";

const std::string_view kResolveConflicts = R"skill(---
name: resolve-conflicts
description: Merge or rebase the base branch into a worktree and resolve git conflicts carefully without losing intent from either side.
---

# Resolve conflicts

Bring the base branch into a worktree and resolve the conflicts so that the intent of both sides survives.

1. Find the worktree (a `[git worktree: ... | path: <path> | ...]` marker in the message, else the current folder), its branch and the base branch (`default base:`, else `base:`, else the main checkout's branch).
2. Make sure the worktree has no uncommitted changes (`git -C "<worktree>" status --porcelain`); if it has some, ask the user whether to commit them first.
3. Bring the base in: `git -C "<worktree>" merge <base>` by default, or `git -C "<worktree>" rebase <base>` when the user asked for a rebase or the branch has never been shared.
4. For each conflicted file (`git -C "<worktree>" diff --name-only --diff-filter=U`):
   - read both sides and the common ancestor (`git show :1:<file>`, `:2:<file>`, `:3:<file>`) and the commits that changed the lines on each side;
   - write a result that keeps what each side meant to do; never drop a change just to make the conflict go away;
   - when the intents truly contradict each other, stop and ask the user.
5. Remove every conflict marker, stage the files and continue: `git -C "<worktree>" commit --no-edit` after a merge, `git -C "<worktree>" rebase --continue` after a rebase.
6. Verify: build and run the tests that cover the files touched when the project has quick ones; check that `git -C "<worktree>" status` is clean.
7. Report the files resolved, the decisions made on each and the checks run. Never push.
)skill";

}  // namespace brelk::host::stores::role_skill_texts
