#!/usr/bin/env bash
# Checks the C++ lines changed since BASE (default: the first parent of
# HEAD) against .clang-format; prints what it would change and exits 1 if
# anything. Lines nobody touched are left as they are.
#
#   scripts/check-format.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD^}
formatter=$(command -v clang-format-diff-14 || command -v clang-format-diff || true)
[ -n "$formatter" ] || { echo "check-format: clang-format-diff is not installed (clang-format)" >&2; exit 2; }
changes=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' | "$formatter" -p1 || true)
if [ -n "$changes" ]; then
  printf '%s\n' "$changes"
  echo "check-format: the lines above do not follow .clang-format" >&2
  exit 1
fi
echo "check-format: changed lines follow .clang-format"
