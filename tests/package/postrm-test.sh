#!/usr/bin/env bash
# The package's postrm against a /var/lib of its own: a mount namespace (unshare, root) with a
# tmpfs over /var/lib, so the machine's own /var/lib is never touched.
#   postrm-test.sh POSTRM
# Purge removes everything the programs write and nothing else; remove and upgrade keep it all.
set -uo pipefail
postrm="$(realpath "${1:?postrm}")"
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
  echo "skipped: needs root and unshare for a private /var/lib"; exit 77
fi
# A chroot or a container may refuse a mount namespace of its own.
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: no private mount namespace here (unshare -m refused)"; exit 77
fi
exec unshare -m --propagation private bash -s "$postrm" <<'INNER'
set -uo pipefail
postrm="$1"
mount -t tmpfs norvik-postrm /var/lib || { echo "skipped: cannot mount a tmpfs"; exit 77; }
folder=/var/lib/Norvik/TMKDownloader
status=0
fill() {
  rm -rf /var/lib/Norvik; mkdir -p "$folder" /var/lib/other
  for f in "Notes.exe" "Notes.exe.dat" "Photo Editor.exe" "Photo Editor.exe.dat" "Bad.exe.bak" "Bad.exe.dat.bak" \
           "Notes.exe.dat.new4242-0" FreeWare.dat FreeWare.dat.dat FreeWare.dat.sig FreeWare.dat.sig.dat \
           FreeWare.dat.part FreeWare.dat.part.sig ListSerials.ini ListSerials.ini.new4242-0 Downloader.log .run.lock; do
    echo ours > "$folder/$f"
  done
}
check() { # what, expected listing
  local got; got="$(cd /var/lib && find . -mindepth 1 | sort | tr '\n' ' ')"
  if [ "$got" = "$2" ]; then echo "ok: $1"; else echo "FAILED: $1: left [$got], expected [$2]"; status=1; fi
}

fill
sh "$postrm" purge || { echo "FAILED: postrm purge exited $?"; status=1; }
check "purge removes the folder and its parent" "./other "

fill
echo mine > "$folder/test.ini"; mkdir "$folder/keep"; echo mine > /var/lib/Norvik/host.txt
sh "$postrm" purge || { echo "FAILED: postrm purge exited $?"; status=1; }
check "purge keeps what someone else put there" "./Norvik ./Norvik/TMKDownloader ./Norvik/TMKDownloader/keep ./Norvik/TMKDownloader/test.ini ./Norvik/host.txt ./other "

for action in remove upgrade failed-upgrade abort-install; do
  fill
  before="$(cd /var/lib && find . -mindepth 1 | sort | tr '\n' ' ')"
  sh "$postrm" "$action" || { echo "FAILED: postrm $action exited $?"; status=1; }
  check "$action keeps everything" "$before"
done

rm -rf /var/lib/Norvik
sh "$postrm" purge && echo "ok: purge without the folder" || { echo "FAILED: purge without the folder"; status=1; }
exit "$status"
INNER
