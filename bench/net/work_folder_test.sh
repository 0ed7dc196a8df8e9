#!/usr/bin/env bash
# run_bench.sh, at sizes too small to measure anything, as root with a /var/lib of its own (a
# tmpfs in a mount namespace): the benchmark must write nothing there, only in its work folder.
#   work_folder_test.sh RUN_BENCH NET_FETCH
set -uo pipefail
bench="$(realpath "${1:?run_bench.sh}")" fetch="$(realpath "${2:?net_fetch}")"
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
  echo "skipped: needs root and unshare for a private /var/lib"; exit 77
fi
# A chroot or a container may refuse a mount namespace of its own.
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: no private mount namespace here (unshare -m refused)"; exit 77
fi
for tool in nginx curl aria2c /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/bench-work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
unshare -m --propagation private bash -s "$bench" "$fetch" "$work" <<'INNER'
set -uo pipefail
bench="$1" fetch="$2" work="$3"
mount -t tmpfs bench-var-lib /var/lib || { echo "skipped: cannot mount a tmpfs"; exit 77; }
RUNS=1 BIG_MIB=2 THROTTLED_MIB=1 RATE_MIB=8 bash "$bench" "$fetch" "$work/bench" > "$work/bench.out" 2>&1 \
  || { cat "$work/bench.out"; echo "FAILED: the benchmark did not run"; exit 1; }
left="$(find /var/lib -mindepth 1)"
if [ -n "$left" ]; then echo "FAILED: the benchmark wrote to /var/lib:"; echo "$left"; exit 1; fi
log="$(find "$work/bench" -name Downloader.log)"
[ -n "$log" ] || { echo "FAILED: the engine's log is not in the work folder"; exit 1; }
echo "ok: nothing in /var/lib; the engine's log is $log"
INNER
