#!/usr/bin/env bash
# The GUI thread's longest gap with the log on a slow file system, for this tree and
# for an older revision side by side. The older one gets this bench copied in and is built in a
# worktree below the work folder (there, beside its own build folder, the shared compiler cache
# finds most of it).
#   bench/frontend/compare_gui_stall.sh REV [SLOW [SIZE_MIB]]    e.g. b96f6ba lock=1000 4, or b96f6ba fuse=200
# (SLOW as bench_gui_stall takes it: lock=MS or fuse=MS)
# Work folder: $NORVIK_BENCH_WORK, else gui-stall-work in the build folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
rev="${1:?give the older revision}"
slow="${2:-lock=1000}"
size="${3:-4}"
build="${NORVIK_BUILD_DIR:-$here/build}"
work="${NORVIK_BENCH_WORK:-$build/gui-stall-work}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
old="$work/old"
cleanup() { git -C "$here" worktree remove --force "$old" >/dev/null 2>&1 || rm -rf "$old"; }
trap cleanup EXIT

cleanup
git -C "$here" worktree add -q --detach "$old" "$rev"
cp -r "$here/bench/frontend/." "$old/bench/frontend/"
grep -q frontend "$old/bench/CMakeLists.txt" || sed -i 's/^foreach(dir common net)$/foreach(dir common net frontend)/' "$old/bench/CMakeLists.txt"
cmake -S "$old" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$old/build" -j "${JOBS:-2}" bench_gui_stall >/dev/null
ninja -C "$build" -j "${JOBS:-2}" bench_gui_stall >/dev/null

runs="${RUNS:-3}"
run() { NORVIK_BENCH_WORK="$work/run" "$1/bench/frontend/bench_gui_stall" "$2" "$size" 2>/dev/null | head -1; rm -rf "$work/run"; }
gap() { sed -n 's/.*longest gap \([0-9.]*\) ms.*/\1/p' <<<"$1" | head -1; }
# RUNS runs of each; the median of their longest gaps. The noise floor (no slow file system, this
# tree) shows what a loaded machine's scheduling alone costs.
series() {
    local gaps=() line
    for _ in $(seq "$runs"); do
        line="$(run "$1" "$2")"
        echo "  $line" >&2
        gaps+=("$(gap "$line")")
    done
    printf '%s\n' "${gaps[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%s ms (runs: %s)", a[int((NR+1)/2)], NR}'
}
echo "before ($rev):" >&2
before="$(series "$old/build" "$slow")"
echo "after ($(git -C "$here" rev-parse --short HEAD)):" >&2
after="$(series "$build" "$slow")"
echo "noise floor (after, no slow file system):" >&2
floor="$(series "$build" "lock=0")"
printf '\nlongest gap of the GUI thread, median, %s:\n  before %s\n  after  %s\n  floor  %s\n  (target < 50 ms)\n' \
    "$slow" "$before" "$after" "$floor"
