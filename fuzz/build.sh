#!/usr/bin/env bash
# Builds the fuzz target with clang (AddressSanitizer + UBSan + libFuzzer), makes a seed corpus
# with openssl and osslsigncode, and optionally runs the fuzzer:
#   bash fuzz/build.sh              build and make seeds into build-fuzz/
#   bash fuzz/build.sh run 300      ... then fuzz for 300 seconds
#   JOBS=1 bash fuzz/build.sh ...   build with one ninja job (default 2)
# Not part of the normal build or the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
cmake -S fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$out" -j"${JOBS:-2}" TrustFuzz MakeSeeds

if [ ! -f "$out/roots/root.cer" ]; then
  rm -rf "$out/seed-work" "$out/seeds"
  "$out/MakeSeeds" "$out/seed-work" "$out/seeds" "$out/roots"
fi

if [ "${1:-}" = "run" ]; then
  seconds="${2:-300}"
  mkdir -p "$out/corpus"
  NORVIK_TRUST_ROOTS="$PWD/$out/roots" "$out/TrustFuzz" -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$out/corpus" "$out/seeds"
fi
