#!/usr/bin/env bash
# Checks the C++ lines changed since BASE against .clang-format; prints what
# it would change and exits 1 if anything. Lines nobody touched are left as
# they are.
#
#   scripts/check-format.sh [BASE]
#
# Without BASE: the merge base with the branch's upstream when HEAD is ahead
# of it, else the first parent of HEAD (on a merge, everything the merge
# brings).
# A clone with a single commit, or a tree outside git, has nothing to
# compare with and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git tree; nothing to compare with"
  exit 0
fi
# A fresh clone's upstream is HEAD itself: it says nothing then.
upstream_base=$(git merge-base HEAD '@{upstream}' 2>/dev/null || true)
if [ $# -gt 0 ]; then
  base=$1
elif [ -n "$upstream_base" ] && [ "$upstream_base" != "$(git rev-parse HEAD)" ]; then
  base=$upstream_base
elif git rev-parse --verify -q 'HEAD^' >/dev/null; then
  base='HEAD^'
else
  echo "check-format: no earlier commit to compare with; nothing to check"
  exit 0
fi
git rev-parse --verify -q "$base^{commit}" >/dev/null || { echo "check-format: no such commit: $base" >&2; exit 2; }
formatter=$(command -v clang-format-diff-14 || command -v clang-format-diff || true)
[ -n "$formatter" ] || { echo "check-format: clang-format-diff is not installed (clang-format)" >&2; exit 2; }
diff=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h')
changes=$(printf '%s\n' "$diff" | "$formatter" -p1)
if [ -n "$changes" ]; then
  printf '%s\n' "$changes"
  echo "check-format: the lines above, changed since $(git rev-parse --short "$base"), do not follow .clang-format" >&2
  exit 1
fi
echo "check-format: the lines changed since $(git rev-parse --short "$base") follow .clang-format"
