#!/bin/bash
# Download speed and memory of the engine side by side with curl and aria2c, against nginx on
# loopback, in one run:
#   (a) a 1 GiB file, unthrottled: wall time and peak resident memory of each client;
#   (b) nginx limiting every connection to a fixed rate: throughput of each client.
# Usage: run_bench.sh <net_fetch binary> [work folder]
# Each client runs RUNS times (default 3); the median is reported.
# nginx's limit_rate lets each request run one second ahead and releases bytes in whole-second
# steps, so (b) uses a file large enough (256 MiB at 8 MiB/s) that those steps weigh little.
set -euo pipefail
FETCH=${1:?usage: run_bench.sh <net_fetch binary> [work folder]}
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/netbench.XXXXXX")}
RUNS=${RUNS:-3}
BIG_MIB=${BIG_MIB:-1024}
RATE_MIB=${RATE_MIB:-8}        # per connection in (b)
THROTTLED_MIB=${THROTTLED_MIB:-256}
mkdir -p "$WORK/www" "$WORK/out" "$WORK/nginx/tmp" "$WORK/common" "$WORK/appdata"
# The engine logs to the shared data folder (/var/lib for root): keep it, and every other folder
# the programs pick, inside the work folder.
export NORVIK_COMMON_APPDATA="$WORK/common" NORVIK_APPDATA="$WORK/appdata"
NGINX_PID=

cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK/out" "$WORK/www"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_nginx() { # $1 = extra directives
  [ -n "$NGINX_PID" ] && { kill "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=; }
  PORT=$(free_port)
  cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off; default_type application/octet-stream; sendfile on;
  client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp; fastcgi_temp_path $WORK/nginx/tmp;
  uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/www; $1 }
}
CONF
  nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
  NGINX_PID=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && return 0; sleep 0.05; done
  echo "nginx did not start" >&2; exit 1
}

# Runs a command RUNS times; prints "median_seconds peak_kib" (median of both).
measure() {
  local times=() mems=()
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out"; mkdir -p "$WORK/out"
    /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/client.err" || { cat "$WORK/client.err" >&2; exit 1; }
    read -r t m < "$WORK/time.txt"
    times+=("$t"); mems+=("$m")
  done
  local mt mm
  mt=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p")
  mm=$(printf '%s\n' "${mems[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p")
  echo "$mt $mm"
}

check() { # $1 = file that must equal $2
  cmp -s "$1" "$2" || { echo "content differs: $1" >&2; exit 1; }
}

echo "making ${BIG_MIB} MiB test file" >&2
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom > "$WORK/www/big.bin"
head -c $((THROTTLED_MIB * 1024 * 1024)) "$WORK/www/big.bin" > "$WORK/www/slow.bin"

start_nginx ""
URL="http://127.0.0.1:$PORT/big.bin"
read -r curl_t curl_m < <(measure curl -s -o "$WORK/out/big.bin" "$URL")
read -r aria_t aria_m < <(measure aria2c -q -x4 -s4 --file-allocation=none --allow-overwrite=true -d "$WORK/out" -o big.bin "$URL")
read -r ours_t ours_m < <(measure "$FETCH" "$URL" "$WORK/out/big.bin" 4)
check "$WORK/out/big.bin" "$WORK/www/big.bin"
read -r one_t one_m < <(measure "$FETCH" "$URL" "$WORK/out/big.bin" 1)

start_nginx "limit_rate ${RATE_MIB}m;"
URL="http://127.0.0.1:$PORT/slow.bin"
read -r scurl_t _ < <(measure curl -s -o "$WORK/out/slow.bin" "$URL")
read -r saria_t _ < <(measure aria2c -q -x4 -s4 --file-allocation=none --allow-overwrite=true -d "$WORK/out" -o slow.bin "$URL")
read -r sours_t _ < <(measure "$FETCH" "$URL" "$WORK/out/slow.bin" 4)
check "$WORK/out/slow.bin" "$WORK/www/slow.bin"

awk -v big="$BIG_MIB" -v small="$THROTTLED_MIB" -v rate="$RATE_MIB" \
    -v ct="$curl_t" -v cm="$curl_m" -v at="$aria_t" -v am="$aria_m" -v ot="$ours_t" -v om="$ours_m" -v wt="$one_t" -v wm="$one_m" \
    -v sc="$scurl_t" -v sa="$saria_t" -v so="$sours_t" 'BEGIN {
  printf "(a) %d MiB unthrottled, median of runs\n", big
  printf "    %-22s %8s %10s %12s\n", "client", "wall s", "MiB/s", "peak RSS MiB"
  printf "    %-22s %8.2f %10.0f %12.1f\n", "curl -o", ct, big / ct, cm / 1024
  printf "    %-22s %8.2f %10.0f %12.1f\n", "aria2c -x4 -s4", at, big / at, am / 1024
  printf "    %-22s %8.2f %10.0f %12.1f\n", "engine, 4 parts", ot, big / ot, om / 1024
  printf "    %-22s %8.2f %10.0f %12.1f\n", "engine, 1 part", wt, big / wt, wm / 1024
  printf "    engine time / curl time = %.2f (target <= 1.10); peak RSS %.1f MiB (target < 64)\n", ot / ct, om / 1024
  printf "(b) %d MiB, nginx limit_rate %d MiB/s per connection\n", small, rate
  printf "    %-22s %8s %10s\n", "client", "wall s", "MiB/s"
  printf "    %-22s %8.2f %10.2f\n", "curl -o", sc, small / sc
  printf "    %-22s %8.2f %10.2f\n", "aria2c -x4 -s4", sa, small / sa
  printf "    %-22s %8.2f %10.2f\n", "engine, 4 parts", so, small / so
  printf "    engine / curl throughput = %.2f (target >= 3.5); engine / aria2c = %.2f (target >= 0.95)\n", sc / so, sa / so
}'
