#!/usr/bin/env bash
# Checks that every C++ line changed since .clang-format was added follows it. The code that was
# there before keeps its hand layout; whatever is touched from then on is held to the file.
#   bash scripts/check-format.sh          print the lines that differ; exit 1 when any do
#   bash scripts/check-format.sh --fix    reformat those lines in the work tree
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v git-clang-format >/dev/null 2>&1; then
  echo "check-format: git-clang-format is missing (apt-get install clang-format)" >&2
  exit 1
fi
base="$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)"
if [ -z "$base" ] || ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  echo "check-format: the commit that added .clang-format is not in this clone (shallow?); nothing checked"
  exit 0
fi
paths=(src apps tools tests bench fuzz)
if [ "${1:-}" = "--fix" ]; then
  git clang-format --force --extensions cpp,h "$base" -- "${paths[@]}" || true
  exit 0
fi
out="$(git clang-format --diff --extensions cpp,h "$base" -- "${paths[@]}" 2>&1 || true)"
case "$out" in
  "" | *"no modified files to format"* | *"did not modify any files"*)
    echo "check-format: every line changed since $(git log -1 --format=%h "$base") follows .clang-format"
    exit 0
    ;;
esac
printf '%s\n' "$out"
echo "check-format: the lines above do not follow .clang-format (bash scripts/check-format.sh --fix)" >&2
exit 1
