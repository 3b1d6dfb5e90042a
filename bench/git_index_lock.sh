#!/usr/bin/env bash
# The person's own commits beside the Git pane's refreshes: how many fail because the
# index lock was taken. Makes a repository of FILES files, then makes COMMITS commits (edit
# one file, save 20 others unchanged as an editor or a formatter does, add, commit) while a
# loop runs the pane's reads, twice in one run: with the
# porcelain diff the pane used to run (git diff HEAD, which refreshes and rewrites the
# index) and with the reads it runs now (status with optional locks off, diff-index and
# diff-files). READERS loops run at once, as the pane reads several worktrees side by side.
# Prints the failures of each.
#
#     READERS=4 bench/git_index_lock.sh 50000 500
set -euo pipefail
files="${1:-2000}"
commits="${2:-100}"
readers="${READERS:-4}"
work="$(mktemp -d "${TMPDIR:-/tmp}/brelk-index-lock.XXXXXX")"
trap 'touch "$work/stop"; wait; rm -rf "$work"' EXIT
export GIT_CONFIG_NOSYSTEM=1 HOME="$work" GIT_AUTHOR_NAME=Ada GIT_AUTHOR_EMAIL=ada@example.com \
  GIT_COMMITTER_NAME=Ada GIT_COMMITTER_EMAIL=ada@example.com LANG=C

repo="$work/repo"
mkdir -p "$repo"
git -C "$repo" init -q -b main
for ((d = 0; d < (files + 99) / 100; ++d)); do
  mkdir -p "$repo/dir$d"
  for ((f = 0; f < 100 && d * 100 + f < files; ++f)); do
    echo "line $d $f" > "$repo/dir$d/file$f.txt"
  done
done
git -C "$repo" add -A
git -C "$repo" commit -q -m tree

# One form of the pane's reads, in a loop until told to stop.
reads() {
  local form="$1"
  while [ ! -e "$work/stop" ]; do
    GIT_OPTIONAL_LOCKS=0 git -C "$repo" status --porcelain=v2 --branch --untracked-files=all > /dev/null 2>&1 || true
    if [ "$form" = porcelain ]; then
      GIT_OPTIONAL_LOCKS=0 git -C "$repo" diff HEAD --no-color > /dev/null 2>&1 || true
    else
      GIT_OPTIONAL_LOCKS=0 git -C "$repo" diff-index -p --no-color HEAD -- > /dev/null 2>&1 || true
      GIT_OPTIONAL_LOCKS=0 git -C "$repo" diff-files -p --no-color > /dev/null 2>&1 || true
    fi
  done
}

run() {
  local form="$1" failed=0
  rm -f "$work/stop"
  local pids=()
  for ((r = 0; r < readers; ++r)); do
    reads "$form" &
    pids+=($!)
  done
  for ((i = 0; i < commits; ++i)); do
    echo "$form $i" > "$repo/dir$((i % ((files + 99) / 100)))/file0.txt"
    # Saved again with the same content: only their stat data changes.
    touch "$repo/dir$(((i + 1) % ((files + 99) / 100)))"/file{1..20}.txt
    if ! git -C "$repo" add -A 2> "$work/err" || ! git -C "$repo" commit -q -m "$form $i" 2>> "$work/err"; then
      grep -q "index.lock" "$work/err" && failed=$((failed + 1))
      git -C "$repo" add -A 2> /dev/null || true
      git -C "$repo" commit -q -m "$form $i again" 2> /dev/null || true
    fi
  done
  touch "$work/stop"
  wait "${pids[@]}"
  echo "$form reads: $failed of $commits commits failed on index.lock"
}

echo "repository of $files files, $readers reader loops, load $(cut -d' ' -f1-3 /proc/loadavg)"
run porcelain
run plumbing
