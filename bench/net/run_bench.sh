#!/bin/bash
# The engine side by side with curl and aria2c, against nginx on loopback, in one run:
#   (a) a 1 GiB file, unthrottled: wall time, CPU (user+sys), page faults and peak resident memory
#       of each client; the engine with 4 parts against curl and aria2c in alternating rounds,
#       then the engine's peak memory with 1, 2 and 8 parts;
#   (b) nginx limiting every connection to a fixed rate: each client's throughput against the
#       bound that nginx's own request times set (a client cannot end before its slowest request
#       has been sent out).
# Usage: run_bench.sh <net_fetch binary> [work folder]
# Every round runs each client once, in an order that turns from round to round; the figures are
# medians over the rounds, and the ratios are taken round by round (so a machine whose speed
# drifts compares clients that ran next to each other) before their median is taken.
# The file is served from the page cache and written to the work folder's disk.
set -euo pipefail
FETCH=${1:?usage: run_bench.sh <net_fetch binary> [work folder]}
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/netbench.XXXXXX")}
RUNS=${RUNS:-5}                  # rounds in (a) and (b)
BIG_MIB=${BIG_MIB:-1024}
RATE_MIB=${RATE_MIB:-20}         # per connection in (b)
THROTTLED_MIB=${THROTTLED_MIB:-200}
PART_RUNS=${PART_RUNS:-3}        # runs of each other part count in (a)
mkdir -p "$WORK/www" "$WORK/out" "$WORK/nginx/tmp" "$WORK/common" "$WORK/appdata"
WORK=$(cd "$WORK" && pwd)
# The engine logs to the shared data folder (/var/lib for root): keep it, and every other folder
# the programs pick, inside the work folder.
export NORVIK_COMMON_APPDATA="$WORK/common" NORVIK_APPDATA="$WORK/appdata"
NGINX_PID=
RESULTS="$WORK/results.txt"
: > "$RESULTS"

cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK/out" "$WORK/www"
}
trap cleanup EXIT

for tool in nginx curl aria2c /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_nginx() { # $1 = extra directives
  [ -n "$NGINX_PID" ] && { kill "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=; }
  PORT=$(free_port)
  : > "$WORK/nginx/access.log"
  cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  log_format times '\$request_method \$status \$request_time \$bytes_sent';
  access_log $WORK/nginx/access.log times;
  default_type application/octet-stream; sendfile on;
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

# run CASE CLIENT ROUND FILE COMMAND...: one run; appends
# "case client round wall user sys peak_kib minor_faults major_faults slowest_request_s" to RESULTS.
run() {
  local kind=$1 client=$2 round=$3 file=$4
  shift 4
  rm -rf "$WORK/out"; mkdir -p "$WORK/out"
  sync
  local before
  before=$(wc -l < "$WORK/nginx/access.log")
  /usr/bin/time -f '%e %U %S %M %R %F' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/client.err" \
    || { cat "$WORK/client.err" >&2; echo "$client failed" >&2; exit 1; }
  cmp -s "$WORK/out/$file" "$WORK/www/$file" || { echo "content differs: $client" >&2; exit 1; }
  # nginx writes a request's line when it has sent its last byte.
  local slowest
  slowest=$(tail -n +"$((before + 1))" "$WORK/nginx/access.log" | awk '$1 == "GET" && $3 > m { m = $3 } END { print m + 0 }')
  echo "$kind $client $round $(cat "$WORK/time.txt") $slowest" >> "$RESULTS"
}

curl_cmd() { echo curl -s -o "$WORK/out/$1" "http://127.0.0.1:$PORT/$1"; }
aria_cmd() { echo aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true -d "$WORK/out" -o "$1" "http://127.0.0.1:$PORT/$1"; }
ours_cmd() { echo "$FETCH" "http://127.0.0.1:$PORT/$1" "$WORK/out/$1" "$2"; }

# rounds CASE FILE: RUNS rounds of curl, aria2c and the engine with 4 parts, the order turning.
rounds() {
  local kind=$1 file=$2 r
  for r in $(seq "$RUNS"); do
    local order
    case $((r % 3)) in
      1) order="curl ours aria2c" ;;
      2) order="ours aria2c curl" ;;
      0) order="aria2c curl ours" ;;
    esac
    for c in $order; do
      case $c in
        curl) run "$kind" curl "$r" "$file" $(curl_cmd "$file") ;;
        aria2c) run "$kind" aria2c "$r" "$file" $(aria_cmd "$file") ;;
        ours) run "$kind" ours4 "$r" "$file" $(ours_cmd "$file" 4) ;;
      esac
    done
  done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors" > "$WORK/load.txt"
echo "making ${BIG_MIB} MiB test file" >&2
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom > "$WORK/www/big.bin"
head -c $((THROTTLED_MIB * 1024 * 1024)) "$WORK/www/big.bin" > "$WORK/www/slow.bin"
cat "$WORK/www/big.bin" > /dev/null

start_nginx ""
# One run of each first, not counted: it puts the clients and the file in the page cache.
run warmup curl 0 big.bin $(curl_cmd big.bin)
run warmup ours4 0 big.bin $(ours_cmd big.bin 4)
run warmup aria2c 0 big.bin $(aria_cmd big.bin)
rounds big big.bin
for parts in 1 2 8; do
  for r in $(seq "$PART_RUNS"); do run big "ours$parts" "$r" big.bin $(ours_cmd big.bin "$parts"); done
done

start_nginx "limit_rate ${RATE_MIB}m;"
rounds slow slow.bin
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$WORK/load.txt"

python3 - "$RESULTS" "$BIG_MIB" "$THROTTLED_MIB" "$RATE_MIB" "$WORK/load.txt" <<'PY'
import statistics, sys
from collections import defaultdict
path, big, small, rate, load = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
runs = defaultdict(dict)  # (case, client) -> round -> figures
for line in open(path):
    case, client, rnd, wall, user, sys_, peak, minor, major, slowest = line.split()
    if case == "warmup":
        continue
    runs[(case, client)][int(rnd)] = dict(wall=float(wall), cpu=float(user) + float(sys_), peak=int(peak) / 1024,
                                          faults=int(minor) + int(major), slowest=float(slowest))
med = statistics.median
def col(case, client, key):
    return [r[key] for r in runs[(case, client)].values()]
def ratios(case, a, b, key):
    ra, rb = runs[(case, a)], runs[(case, b)]
    return [ra[k][key] / rb[k][key] for k in ra if k in rb and rb[k][key] > 0]
def span(v):
    return "%.2f (%.2f-%.2f)" % (med(v), min(v), max(v))
print(open(load).read().strip())
print("(a) %d MiB unthrottled; medians of %d rounds (min-max)" % (big, len(runs[("big", "curl")])))
print("    %-16s %-20s %-20s %-22s %s" % ("client", "wall s", "CPU s (user+sys)", "page faults per GiB", "peak RSS MiB (max)"))
for client, name in [("curl", "curl -o"), ("aria2c", "aria2c -x4 -s4"), ("ours4", "engine, 4 parts"),
                     ("ours1", "engine, 1 part"), ("ours2", "engine, 2 parts"), ("ours8", "engine, 8 parts")]:
    if not runs[("big", client)]:
        continue
    faults = [f * 1024 / big for f in col("big", client, "faults")]
    peaks = col("big", client, "peak")
    print("    %-16s %-20s %-20s %-22s %.1f (%.1f)" % (name, span(col("big", client, "wall")), span(col("big", client, "cpu")),
                                                      "%.0f (%.0f-%.0f)" % (med(faults), min(faults), max(faults)), med(peaks), max(peaks)))
for other in ("curl", "aria2c"):
    print("    engine 4 parts / %-7s wall %s  CPU %s  (round by round)" % (other, span(ratios("big", "ours4", other, "wall")),
                                                                         span(ratios("big", "ours4", other, "cpu"))))
print("(b) %d MiB, nginx limit_rate %d MiB/s per connection; medians of %d rounds (min-max)" % (small, rate, len(runs[("slow", "curl")])))
print("    %-16s %-20s %-14s %-26s %s" % ("client", "wall s", "MiB/s", "nginx's slowest request s", "wall / slowest request"))
for client, name in [("curl", "curl -o"), ("aria2c", "aria2c -x4 -s4"), ("ours4", "engine, 4 parts")]:
    walls = col("slow", client, "wall")
    over = [r["wall"] / r["slowest"] for r in runs[("slow", client)].values() if r["slowest"] > 0]
    print("    %-16s %-20s %-14.2f %-26s %s" % (name, span(walls), small / med(walls), span(col("slow", client, "slowest")),
                                                span(over) if over else "-"))
print("    throughput against curl's, round by round: engine %s, aria2c %s" % (
    span([1 / x for x in ratios("slow", "ours4", "curl", "wall")]), span([1 / x for x in ratios("slow", "aria2c", "curl", "wall")])))
PY
