#!/usr/bin/env bash
# The signing tests against the osslsigncode of Debian 12's own archive (bookworm main, 2.5), which
# has no time-stamp authority of its own, even on a machine that carries a newer one from
# backports. Downloads that package with apt-get, unpacks it into a temporary folder (nothing is
# installed) and runs the tests that sign with NORVIK_OSSLSIGNCODE pointing at it. Each test
# program prints which osslsigncode it compared with and which cases it did not compare.
#   bash scripts/test-stock-osslsigncode.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${NORVIK_BUILD_DIR:-$here/build}}")"
work="$(mktemp -d "${TMPDIR:-/tmp}/stock-osslsigncode.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The version the stock archive offers: the line of bookworm/main, never backports.
version="$(apt-cache madison osslsigncode | awk -F'|' '$3 ~ / bookworm\/main / { gsub(/ /, "", $2); print $2; exit }')"
if [ -z "$version" ]; then
  echo "no osslsigncode from bookworm/main in the apt sources (is deb.debian.org bookworm main listed?)" >&2
  exit 1
fi
(cd "$work" && apt-get download -q "osslsigncode=$version" >/dev/null 2>&1 ||
  { chmod 777 "$work"; cd "$work" && apt-get download -q "osslsigncode=$version"; })
dpkg-deb -x "$work"/osslsigncode_*.deb "$work/root"
export NORVIK_OSSLSIGNCODE="$work/root/usr/bin/osslsigncode"
echo "osslsigncode $version from bookworm/main: $("$NORVIK_OSSLSIGNCODE" -v 2>&1 | head -n1)"

cmake --build "$build" --target trust_SignTest frontend_SequenceTest
status=0
for test in tests/trust/trust_SignTest tests/frontend/frontend_SequenceTest; do
  echo "== $test"
  "$build/$test" --gtest_brief=1 || status=1
done
exit "$status"
