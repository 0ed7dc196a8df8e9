#!/usr/bin/env bash
# MD5 of one file (page cache warm): our FileDigestHex (libcrypto's digest core) beside our own
# hand-written core (Md5Context), md5sum and openssl md5, in one run, with the wall time and peak
# resident memory of each whole process.
# Usage: bench/common/md5_vs_peers.sh [build-dir] [size-MiB ...]     (default: 1024 5120)
# ROUNDS (default 3) rounds; the tools take turns so a busy machine slows each of them alike, and
# the best round of each counts. Goal: ours at most 1.0 times openssl's wall time, under 32 MiB.
set -euo pipefail
build="${1:-build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1024 5120)
rounds="${ROUNDS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Whatever our code writes (a log line) stays in the work folder.
export NORVIK_COMMON_APPDATA="$work/common" NORVIK_APPDATA="$work/appdata"

min() { echo "if ($1 < $2) $1 else $2" | bc -l; }
max() { echo "if ($1 > $2) $1 else $2" | bc -l; }

for size in "${sizes[@]}"; do
  file="$work/data.bin"
  head -c "$((size * 1024 * 1024))" /dev/urandom > "$file"
  cat "$file" > /dev/null
  declare -A best=([ours]=999999 [own]=999999 [md5sum]=999999 [openssl]=999999) rss=([ours]=0 [own]=0 [md5sum]=0 [openssl]=0) digest=()
  for _ in $(seq "$rounds"); do
    for tool in ours own md5sum openssl; do
      case $tool in
        ours) cmd=("$build/bench/common/bench_md5" "$file" 1) ;;
        own) cmd=("$build/bench/common/bench_md5" "$file" 1 own) ;;
        md5sum) cmd=(md5sum "$file") ;;
        openssl) cmd=(openssl md5 -r "$file") ;;
      esac
      /usr/bin/time -f '%e %M' -o "$work/time" "${cmd[@]}" > "$work/out"
      read -r t m < "$work/time"
      best[$tool]=$(min "$t" "${best[$tool]}")
      rss[$tool]=$(max "$m" "${rss[$tool]}")
      digest[$tool]=$(cut -d' ' -f1 < "$work/out")
    done
  done
  echo "$size MiB, best of $rounds rounds"
  printf '  %-14s %8s %10s %14s\n' tool seconds MiB/s "peak RSS MiB"
  for tool in ours own md5sum openssl; do
    name=$tool; [ "$tool" = ours ] && name=FileDigestHex; [ "$tool" = own ] && name=Md5Context; [ "$tool" = openssl ] && name=openssl-md5
    printf '  %-14s %8.2f %10.1f %14.1f\n' "$name" "${best[$tool]}" "$(echo "$size / ${best[$tool]}" | bc -l)" \
      "$(echo "${rss[$tool]} / 1024" | bc -l)"
  done
  printf '  ours / openssl wall time: %.2f (own core: %.2f)\n' "$(echo "${best[ours]} / ${best[openssl]}" | bc -l)" \
    "$(echo "${best[own]} / ${best[openssl]}" | bc -l)"
  if [ "${digest[ours]}" = "${digest[md5sum]}" ] && [ "${digest[ours]}" = "${digest[openssl]}" ] && [ "${digest[ours]}" = "${digest[own]}" ]; then
    echo "  digests agree: ${digest[ours]}"
  else
    echo "  DIGESTS DIFFER: ours ${digest[ours]} own ${digest[own]} md5sum ${digest[md5sum]} openssl ${digest[openssl]}"; exit 1
  fi
  rm -f "$file"
  unset best rss digest
done
