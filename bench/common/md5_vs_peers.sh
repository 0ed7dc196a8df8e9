#!/usr/bin/env bash
# MD5 throughput on one 1 GiB file (page cache warm), our FileDigestHex beside md5sum and
# openssl md5, in one run. Usage: bench/common/md5_vs_peers.sh [build-dir] [size-MiB]
set -euo pipefail
build="${1:-build}"
size="${2:-1024}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c "$((size * 1024 * 1024))" /dev/urandom > "$file"
cat "$file" > /dev/null

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

# The three tools take turns, five rounds, so a busy machine slows each of them alike; the best
# round of each counts. Every figure is the wall time of a whole process.
ours_s=999999; md5sum_s=999999; openssl_s=999999
for _ in 1 2 3 4 5; do
  s=$(now); ours=$("$build/bench/common/bench_md5" "$file" 1); ours_s=$(min "$(elapsed "$s" "$(now)")" "$ours_s")
  s=$(now); md5sum "$file" > /dev/null; md5sum_s=$(min "$(elapsed "$s" "$(now)")" "$md5sum_s")
  s=$(now); openssl md5 "$file" > /dev/null; openssl_s=$(min "$(elapsed "$s" "$(now)")" "$openssl_s")
done
printf '%-14s %8s %10s\n' tool seconds MiB/s
for row in "FileDigestHex $ours_s" "md5sum $md5sum_s" "openssl-md5 $openssl_s"; do
  set -- $row
  printf '%-14s %8.3f %10.1f\n' "$1" "$2" "$(echo "$size / $2" | bc -l)"
done
printf 'ours / openssl throughput: %.2f\n' "$(echo "$openssl_s / $ours_s" | bc -l)"
echo "digests: ours $(echo "$ours" | cut -d' ' -f1), md5sum $(md5sum "$file" | cut -d' ' -f1)"
