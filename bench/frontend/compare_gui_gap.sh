#!/usr/bin/env bash
# The GUI thread's longest gap during a whole run, for this tree and for an older revision side
# by side (the older one gets this bench copied in and built in a worktree of its own).
#   bench/frontend/compare_gui_gap.sh REV [SIZE_MIB [DELAY_MS]]     e.g. deba972 1024 3000
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
rev="${1:?give the older revision}"
size="${2:-1024}"
delay="${3:-3000}"
build="${NORVIK_BUILD_DIR:-$here/build}"
old="$(mktemp -d /tmp/gui-gap-old.XXXXXX)"
trap 'git -C "$here" worktree remove --force "$old/tree" >/dev/null 2>&1 || true; rm -rf "$old"' EXIT

git -C "$here" worktree add -q --detach "$old/tree" "$rev"
cp -r "$here/bench/frontend" "$old/tree/bench/"
grep -q frontend "$old/tree/bench/CMakeLists.txt" || sed -i 's/^foreach(dir common net)$/foreach(dir common net frontend)/' "$old/tree/bench/CMakeLists.txt"
cmake -S "$old/tree" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$old/build" bench_gui_gap hostsim >/dev/null
ninja -C "$build" bench_gui_gap hostsim >/dev/null

echo "before ($rev):"
"$old/build/bench/frontend/bench_gui_gap" "$size" "$delay" 2>/dev/null | sed -n '1,/host record/p' | grep -v 'host record'
echo "after ($(git -C "$here" rev-parse --short HEAD)):"
"$build/bench/frontend/bench_gui_gap" "$size" "$delay" 2>/dev/null | sed -n '1,/host record/p' | grep -v 'host record'
