#!/usr/bin/env bash
# Makes the Debian package of a build tree into OUT_DIR with cpack, for the package tests.
#   build-deb.sh BUILD_DIR OUT_DIR
# Ends with 77 (ctest: skipped) when the Debian tools cpack needs are missing.
set -euo pipefail
build="${1:?build folder}"
out="${2:?output folder}"
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing (apt-get install dpkg-dev)"
    exit 77
  fi
done
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out"
ls "$out"/*.deb
