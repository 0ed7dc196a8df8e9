#!/bin/bash
# Peak memory of NorvikDownloader when its product list or the list's signature is a GiB: the
# list is fetched with "/Config=" from nginx on loopback and refused at its announced length, a
# list of that size in the download folder is refused from its size; beside it, the same
# program with an ordinary small list, and curl fetching the same GiB list, in one run.
# Usage: list_bounds.sh <build tree> [work folder]
set -euo pipefail
BUILD=${1:?usage: list_bounds.sh <build tree> [work folder]}
PROGRAM="$BUILD/apps/norvik/NorvikDownloader"
LISTSIGN="$BUILD/tools/listsign/listsign"
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/listbounds.XXXXXX")}
mkdir -p "$WORK/www" "$WORK/nginx/tmp" "$WORK/common" "$WORK/appdata" "$WORK/home"
export NORVIK_COMMON_APPDATA="$WORK/common" NORVIK_APPDATA="$WORK/appdata" HOME="$WORK/home" QT_QPA_PLATFORM=offscreen
FOLDER="$WORK/common/Norvik/TMKDownloader"
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK/www"
}
trap cleanup EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off; default_type application/octet-stream; sendfile on;
  client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp; fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/www; }
}
CONF
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.05; done
URL="http://127.0.0.1:$PORT"

# A sparse GiB: nginx announces and sends it, the disk holds next to nothing.
truncate -s 1G "$WORK/www/huge.dat"
printf '[A]\r\nDownloadUrl=%s/a.sh\r\nmd5=00000000000000000000000000000000\r\n' "$URL" > "$WORK/www/small.dat"
cp "$WORK/www/small.dat" "$WORK/www/signed.dat"
"$LISTSIGN" keygen "$WORK/private.pem" "$WORK/public.pem" >/dev/null
"$LISTSIGN" sign "$WORK/private.pem" "$WORK/www/signed.dat" --program NorvikDownloader --list FreeWare.dat --serial 1 --days 1 >/dev/null
rm -f "$WORK/www/signed.dat.sig"
truncate -s 1G "$WORK/www/signed.dat.sig"

peak() { # label, then the command; prints the label, peak RSS in MiB and what the folder kept
  local label=$1; shift
  /usr/bin/time -f '%M' -o "$WORK/time.txt" "$@" >/dev/null 2>&1 || true
  local kib; kib=$(tail -1 "$WORK/time.txt")
  local left; left=$(ls "$FOLDER" 2>/dev/null | grep -v -e '^Downloader.log$' -e '^\.run\.lock$' -e '^ListSerials.ini$' | tr '\n' ' ' || true)
  printf '%-44s %8.1f MiB   left in the folder: %s\n' "$label" "$(echo "$kib/1024" | bc -l)" "${left:-nothing}"
}

echo "peak resident memory, one run each (NorvikDownloader $(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null))"
peak "ours: an ordinary small list" "$PROGRAM" "/Config=$URL/small.dat" A
rm -rf "$FOLDER"
peak "ours: a 1 GiB list from /Config=" "$PROGRAM" "/Config=$URL/huge.dat" A
rm -rf "$FOLDER"
peak "ours: a signed list with a 1 GiB .sig" env NORVIK_LIST_KEY="$WORK/public.pem" "$PROGRAM" "/Config=$URL/signed.dat" A
rm -rf "$FOLDER"; mkdir -p "$FOLDER"; truncate -s 1G "$FOLDER/FreeWare.dat"
peak "ours: a 1 GiB FreeWare.dat, list key set" env NORVIK_LIST_KEY="$WORK/public.pem" "$PROGRAM" A
rm -f "$FOLDER/FreeWare.dat"
peak "curl -o: the same 1 GiB list" curl -s -o "$WORK/curl.out" "$URL/huge.dat"
rm -f "$WORK/curl.out"
