#!/bin/bash
# Kills the engine's fetch tool at random moments and resumes it, against nginx on loopback:
# after every kill, every byte the state file counts must be in the file as the server has it,
# and the state's age at the kill (how much transfer the kill lost) is printed, or "none this run"
# when the run was killed before its first checkpoint (it lost all it had fetched). At the end the
# download is finished and compared with the original.
# Usage: kill_loop.sh <net_fetch binary> [work folder]
#   KILLS (default 30) kills, each KILL_FROM..KILL_TO seconds (default 0.3..2.5) after its start;
#   SIZE_MIB (default 2048) the file; PARTS (default 4); RATE_MIB (default 20) nginx's limit per
#   connection, so that the kills fall all over the file (0: unthrottled).
set -euo pipefail
FETCH=${1:?usage: kill_loop.sh <net_fetch binary> [work folder]}
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/netkill.XXXXXX")}
KILLS=${KILLS:-30}
KILL_FROM=${KILL_FROM:-0.3}
KILL_TO=${KILL_TO:-2.5}
SIZE_MIB=${SIZE_MIB:-2048}
PARTS=${PARTS:-4}
RATE_MIB=${RATE_MIB:-20}
LIMIT=
[ "$RATE_MIB" != 0 ] && LIMIT="limit_rate ${RATE_MIB}m;"
mkdir -p "$WORK/www" "$WORK/out" "$WORK/nginx/tmp" "$WORK/common" "$WORK/appdata"
WORK=$(cd "$WORK" && pwd)
export NORVIK_COMMON_APPDATA="$WORK/common" NORVIK_APPDATA="$WORK/appdata"
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK/out" "$WORK/www"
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
  server { listen 127.0.0.1:$PORT; root $WORK/www; $LIMIT }
}
CONF
echo "making ${SIZE_MIB} MiB test file" >&2
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$WORK/www/big.bin"
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.05; done

URL="http://127.0.0.1:$PORT/big.bin"
OUT="$WORK/out/big.bin"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
printf '%4s %8s %14s %16s %s\n' kill "at s" "state bytes" "state age s" "check"
bad=0
for k in $(seq "$KILLS"); do
  at=$(python3 -c "import random; print(round(random.uniform($KILL_FROM, $KILL_TO), 2))")
  before=$(stat -c %Y.%y "$OUT.dat" 2>/dev/null || echo none)
  "$FETCH" "$URL" "$OUT" "$PARTS" >/dev/null 2>&1 &
  pid=$!
  sleep "$at"
  if ! kill -KILL "$pid" 2>/dev/null; then
    wait "$pid" || true
    echo "the download ended before kill $k"
    break
  fi
  wait "$pid" 2>/dev/null || true
  killed=$(date +%s.%N)
  # Every byte a part's DataCount counts must be the server's byte; the state's age is how long
  # before the kill its last checkpoint was recorded.
  after=$(stat -c %Y.%y "$OUT.dat" 2>/dev/null || echo none)
  python3 - "$OUT" "$OUT.dat" "$WORK/www/big.bin" "$killed" "$k" "$at" "$([ "$before" = "$after" ] && echo old || echo new)" <<'PY' || bad=1
import configparser, os, sys
out, dat, src, killed, k, at, fresh = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
if not os.path.exists(dat):
    print("%4s %8s %14s %16s %s" % (k, at, "-", "-", "no state"))
    sys.exit(0)
ini = configparser.ConfigParser(strict=False, interpolation=None)
ini.optionxform = str
ini.read(dat)
# No checkpoint in this run: the whole run's transfer is lost.
age = killed - os.path.getmtime(dat) if fresh == "new" else None
ok = True
with open(out, "rb") as f, open(src, "rb") as s:
    for name in ini.sections():
        if not name.startswith("PART_"):
            continue
        start, count = int(ini[name]["StartOffset"]), int(ini[name]["DataCount"])
        f.seek(start); s.seek(start)
        left = count
        while left > 0 and ok:
            n = min(left, 8 << 20)
            if f.read(n) != s.read(n):
                ok = False
            left -= n
total = int(ini["GLOBAL"]["DownloadedSize"])
print("%4s %8s %14d %16s %s" % (k, at, total, "%.2f" % age if age is not None else "none this run",
                                 "ok" if ok else "STATE CLAIMS BYTES THE FILE LACKS"))
sys.exit(0 if ok else 1)
PY
done
"$FETCH" "$URL" "$OUT" "$PARTS" >/dev/null 2>&1 || { echo "the last resume failed"; bad=1; }
if cmp -s "$OUT" "$WORK/www/big.bin"; then echo "resumed to the whole file: identical"; else echo "FINAL FILE DIFFERS"; bad=1; fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$bad"
