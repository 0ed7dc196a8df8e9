#!/usr/bin/env bash
# Installs the package with dpkg, runs NorvikDownloader from /usr/bin as root (so it writes to
# /var/lib/Norvik/TMKDownloader), purges the package, and lists what is left that was not there
# before. All of it happens in a mount namespace of its own (unshare, root) with overlays over
# /usr, /etc and /var: the machine's own system sees none of it.
#   purge-test.sh PACKAGE.deb
# Ends 0 when the purge left nothing of the package's behind, 77 (skipped) without root, unshare
# or overlayfs, or when the package's dependencies are not installed.
set -uo pipefail
deb="$(realpath "${1:?package file}")"
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v dpkg >/dev/null; then
  echo "skipped: needs root, unshare and dpkg"; exit 77
fi
# A chroot or a container may refuse a mount namespace of its own.
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: no private mount namespace here (unshare -m refused)"; exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/purge-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
unshare -m --propagation private bash -s "$deb" "$work" <<'INNER'
set -uo pipefail
deb="$1" work="$2"
for dir in /usr /etc /var; do
  mkdir -p "$work/upper$dir" "$work/work$dir"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$work/upper$dir,workdir=$work/work$dir" "$dir" \
    || { echo "skipped: cannot mount an overlay on $dir"; exit 77; }
done
# Whatever earlier runs on this machine left there is not the package's doing.
rm -rf /var/lib/Norvik
snapshot() { find /usr /etc /var -xdev \( -path /var/lib/dpkg -o -path /var/log -o -path /var/cache -o -path /var/tmp \) -prune -o -print 2>/dev/null | sort; }
snapshot > "$work/before"
if ! dpkg -i "$deb" > "$work/dpkg-install.log" 2>&1; then
  if grep -q "dependency problems" "$work/dpkg-install.log"; then echo "skipped: the package's dependencies are not installed"; exit 77; fi
  cat "$work/dpkg-install.log"; exit 1
fi
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' norvik-downloaders)"
# A run as root as a host would start it: the log, the fetched list's absence, a state file.
QT_QPA_PLATFORM=offscreen timeout 60 /usr/bin/NorvikDownloader Notes >/dev/null 2>&1
# What a run with a list key and a fetched, signed list leaves besides: the signature, its state
# file and the serials accepted.
for f in Notes.exe Notes.exe.dat FreeWare.dat FreeWare.dat.dat FreeWare.dat.sig FreeWare.dat.sig.dat ListSerials.ini; do
  touch "/var/lib/Norvik/TMKDownloader/$f"
done
echo "written by the run: $(ls -A /var/lib/Norvik/TMKDownloader | tr '\n' ' ')"
dpkg --purge norvik-downloaders > "$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; exit 1; }
snapshot > "$work/after"
left="$(comm -13 "$work/before" "$work/after")"
if [ -n "$left" ]; then
  echo "FAILED: the purge left:"; echo "$left"; exit 1
fi
echo "ok: after the purge nothing of the package's is left (/usr, /etc, /var/lib)"
INNER
