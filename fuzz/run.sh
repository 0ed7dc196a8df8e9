#!/usr/bin/env bash
# Builds every fuzz target, makes the seeds, and runs each target for SECONDS:
#   bash fuzz/run.sh SECONDS [TARGET...]
#   JOBS=N bash fuzz/run.sh ...     N targets at once (default 1: two targets side by side on a
#                                   two-core machine slow each other by up to a third, so each target's
#                                   figures are its own only when it runs alone)
# Each target keeps its corpus in build-fuzz/corpus/<target>/ from run to run (the seeds are
# read besides it), writes what it finds (crash-*, leak-*, timeout-*, oom-*) to
# build-fuzz/artifacts/<target>/ (findings of earlier runs move to .../earlier/) and its output
# to build-fuzz/logs/<target>.log. One line per target at the end; the exit status is 1 when
# any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: bash fuzz/run.sh SECONDS [TARGET...]}"
shift
out=build-fuzz
all=(IniFuzz ProductListFuzz StateFileFuzz LanguageFuzz CommandLineFuzz FormEncodingFuzz NtlmFuzz TrustFuzz ListSignatureFuzz)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all[@]}"); fi
jobs="${JOBS:-1}"

bash fuzz/build.sh

# AddressSanitizer without allocation stacks, malloc filling and a large quarantine: the targets
# allocate for every line they read, and those three cost most of an execution. A finding still
# stops the run; run the target on its artifact without ASAN_OPTIONS for the full report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=16}"

# The longest input of each target: small where the reader is line-based, so every execution is
# cheap (a few ini lines hold every form the reader knows); large enough for a signed image where
# the parsers need it.
max_len() {
  case "$1" in
    IniFuzz) echo 64 ;;
    CommandLineFuzz) echo 128 ;;
    FormEncodingFuzz) echo 256 ;;
    ProductListFuzz|StateFileFuzz|LanguageFuzz|NtlmFuzz|ListSignatureFuzz) echo 1024 ;;
    TrustFuzz) echo 65536 ;;
  esac
}

run_one() {
  local t="$1" corpus="$out/corpus/$1" art="$out/artifacts/$1" log="$out/logs/$1.log"
  mkdir -p "$corpus" "$art/earlier" "$out/logs"
  find "$art" -maxdepth 1 -type f -exec mv -f {} "$art/earlier/" \;
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  NORVIK_TRUST_ROOTS="$PWD/$out/roots" "$out/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$art/" "${dict[@]}" \
    "$corpus" "$out/seeds/$t" >"$log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  if [ ! -x "$out/$t" ]; then
    echo "unknown target: $t" >&2
    exit 2
  fi
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

found=0
printf '%-18s %12s %8s %8s %8s %6s %8s\n' target executions exec/s crashes leaks timeouts ooms
for t in "${targets[@]}"; do
  log="$out/logs/$t.log" art="$out/artifacts/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  count() { find "$art" -maxdepth 1 -type f -name "$1-*" | wc -l; }
  crashes=$(count crash) leaks=$(count leak) timeouts=$(count timeout) ooms=$(count oom)
  # A run that died without a final report or an artifact counts as a crash.
  if [ -z "$execs" ] && [ $((crashes + leaks + timeouts + ooms)) -eq 0 ]; then
    crashes=1
  fi
  printf '%-18s %12s %8s %8s %8s %6s %8s\n' "$t" "${execs:-?}" "${rate:-?}" "$crashes" "$leaks" "$timeouts" "$ooms"
  [ $((crashes + leaks + timeouts + ooms)) -eq 0 ] || found=1
done
exit "$found"
