#!/usr/bin/env bash
# Builds the Debian package from this checkout: a Release build of its own (build-package/,
# without tests or benchmarks), then cpack. Prints the package's path; runs lintian on it when
# lintian is installed and fails when lintian reports an error.
#   bash scripts/package.sh [--no-install]
# Needs what scripts/install-deps.sh installs (--no-install skips that check).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
install=1
case "${1:-}" in
  --no-install) install=0 ;;
  "") ;;
  *) echo "usage: $0 [--no-install]" >&2; exit 2 ;;
esac
if [ "$install" = 1 ]; then
  bash "$here/scripts/install-deps.sh"
fi

build="${NORVIK_PACKAGE_BUILD_DIR:-$here/build-package}"
out="$build/deb"
# The distribution's hardening flags, as a package built by dpkg-buildpackage would get them.
cxxflags="" ldflags=""
if command -v dpkg-buildflags >/dev/null 2>&1; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  ldflags="$(dpkg-buildflags --get LDFLAGS)"
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNORVIK_BUILD_TESTS=OFF -DNORVIK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "${NORVIK_BUILD_JOBS:-2}"
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" > "$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
deb="$(ls "$out"/*.deb)"

if command -v lintian >/dev/null 2>&1; then
  echo "lintian $(basename "$deb"):"
  status=0
  report="$(lintian "$deb" 2>&1)" || status=$?
  # Root may run it; lintian only says it would rather not.
  report="$(grep -v '^running with root privileges' <<<"$report" || true)"
  if [ -n "$report" ]; then sed 's/^/    /' <<<"$report"; else echo "    (nothing to report)"; fi
  if [ "$status" != 0 ]; then echo "lintian reports errors" >&2; exit 1; fi
fi
echo "$deb"
