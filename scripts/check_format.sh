#!/usr/bin/env bash
# Checks that the C++ lines changed since a base follow .clang-format (the whole tree predates the
# check, so only changed lines are held to it). Prints the needed changes and exits 1 when something
# is off. Usage: scripts/check_format.sh [base]   (default base: the merge base with main)
#   scripts/check_format.sh --fix [base]   rewrites the changed lines in place instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fix=0
if [ "${1:-}" = "--fix" ]; then
    fix=1
    shift
fi
base=${1:-$(git merge-base HEAD main 2>/dev/null || echo HEAD)}
tool=$(command -v clang-format-diff || command -v clang-format-diff-14 || command -v clang-format-diff-15 || true)
if [ -z "$tool" ]; then
    echo "clang-format-diff not found; scripts/install_deps.sh installs clang-format" >&2
    exit 2
fi
changes=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.cc' '*.h' '*.hpp')
if [ "$fix" = 1 ]; then
    printf '%s\n' "$changes" | "$tool" -p1 -i
    exit 0
fi
out=$(printf '%s\n' "$changes" | "$tool" -p1)
if [ -n "$out" ]; then
    printf '%s\n' "$out"
    echo "The changed lines above differ from .clang-format (scripts/check_format.sh --fix rewrites them)." >&2
    exit 1
fi
echo "format: changed lines follow .clang-format"
