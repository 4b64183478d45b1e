#!/usr/bin/env bash
# The README's two set-up commands typed one after the other in one shell,
# on a fresh copy of the repository (its files as a clone has them: no build
# folder, no results, no shared data beside it). The first builds the
# program and fits the example; the second, run in the folder the first
# left the shell in, builds and runs the tests. Exit 77 (a skip) outside a
# git checkout.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to copy as a clone would"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/repo"
# Tracked files and new ones not ignored, as they stand in the work tree.
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$scratch/repo"

command_after() {
  awk -v marker="<!-- $1 -->" '$0 == marker {getline; getline; print; exit}' "$source_dir/README.md"
}
first=$(command_after example-command)
second=$(command_after test-command)
[ -n "$first" ] && [ -n "$second" ] || { echo "README.md lacks a set-up command" >&2; exit 1; }

# One shell, the two lines as a user types them; each must succeed.
printf '%s || { echo "the first set-up command failed" >&2; exit 1; }\n' "$first" >"$scratch/session.sh"
printf '%s || { echo "the second set-up command failed in $PWD" >&2; exit 1; }\n' "$second" >>"$scratch/session.sh"
printf 'pwd >"%s/left-in"\n' "$scratch" >>"$scratch/session.sh"
echo "+ in $scratch/repo:"
cat "$scratch/session.sh"
(cd "$scratch/repo" && bash "$scratch/session.sh")

[ -s "$scratch/repo/examples/out/NGC3522_SDSS_DR8.out" ] || { echo "the example fit wrote no result" >&2; exit 1; }
[ "$(cat "$scratch/left-in")" = "$scratch/repo" ] || { echo "the commands left the shell in $(cat "$scratch/left-in")" >&2; exit 1; }
echo "both commands ran back to back"
