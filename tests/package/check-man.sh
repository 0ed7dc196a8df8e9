#!/usr/bin/env bash
# Renders every manual page with man(1) as a reader would and fails on any formatter warning or a
# missing section. Usage: check-man.sh PAGE...
set -uo pipefail
command -v man >/dev/null || { echo "man is not installed"; exit 77; }
status=0
for page in "$@"; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"; status=1
  fi
  text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    if ! grep -qx "$section" <<<"$text"; then
      echo "$page: no $section section"; status=1
    fi
  done
  # The failure handler's exit code is part of the contract with whoever starts the program.
  if ! grep -A12 -x "EXIT STATUS" <<<"$text" | grep -qE '^ +3 +The program'; then
    echo "$page: EXIT STATUS does not name 3 (a crash)"; status=1
  fi
  [ "$status" = 0 ] && echo "$page: rendered, every section present"
done
exit "$status"
