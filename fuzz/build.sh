#!/usr/bin/env bash
# Builds every fuzz target with clang (AddressSanitizer + UBSan + libFuzzer) into build-fuzz/ and
# makes the seed corpora (build-fuzz/seeds/<target>/) with the seed maker:
#   bash fuzz/build.sh              build and make the seeds
#   bash fuzz/build.sh run 300      ... then run every target for 300 seconds (bash fuzz/run.sh 300)
#   NINJA_JOBS=1 bash fuzz/build.sh build with one ninja job (default 2)
# This build is not part of the normal one; the normal build compiles every target without
# libFuzzer and replays its seeds in the test suite (tests/fuzz/, ctest -R fuzz_).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "run" ]; then
  exec bash fuzz/run.sh "${2:-300}"
fi
out=build-fuzz
targets=(IniFuzz ProductListFuzz StateFileFuzz LanguageFuzz CommandLineFuzz FormEncodingFuzz NtlmFuzz TrustFuzz ListSignatureFuzz)
cmake -S fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$out" -j"${NINJA_JOBS:-2}" "${targets[@]}" MakeSeeds

# The seeds are made again whenever the seed maker changed.
if [ ! -f "$out/seeds/.made" ] || [ "$out/MakeSeeds" -nt "$out/seeds/.made" ]; then
  rm -rf "$out/seed-work" "$out/seeds" "$out/roots"
  "$out/MakeSeeds" "$out/seed-work" "$out/seeds" "$out/roots"
  touch "$out/seeds/.made"
fi
