#!/usr/bin/env bash
# The demonstration: installs what is missing, builds, then runs NorvikDownloader once against a
# loopback nginx that serves three sample installers and their product list, with the host
# simulator listening on a private session bus. Everything it writes stays in one temporary
# folder (kept with --keep). Ends with the host simulator's record.
#   bash scripts/demo.sh [--keep] [--no-install] [--fixpoint] [--screenshot FILE.png]
# --fixpoint runs FixpointDownloader instead: a copy of it with its Update/Freeware.ini beside it,
# telling the host simulator's window (by its handle) of each product and of the run's end.
# --screenshot runs the window on a virtual display with trayer as its notification area, opens
# it from the tray icon while the large installer downloads, and saves the screen as a PNG.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
keep=0
install=1
shot=""
fixpoint=0
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --no-install) install=0 ;;
    --fixpoint) fixpoint=1 ;;
    --screenshot) shift; shot="$(realpath -m "${1:?--screenshot needs a file name}")" ;;
    *) echo "usage: $0 [--keep] [--no-install] [--fixpoint] [--screenshot FILE.png]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  bash "$here/scripts/install-deps.sh"
fi
# The programs the demonstration runs, by target and by place in a build tree.
declare -A needed=([NorvikDownloader]=apps/norvik/NorvikDownloader [hostsim]=tools/hostsim/hostsim)
[ "$fixpoint" = 1 ] && needed[FixpointDownloader]=apps/fixpoint/FixpointDownloader
[ -n "$shot" ] && needed[screenshot]=tools/screenshot/screenshot
if [ -n "${NORVIK_BUILD_DIR:-}" ]; then
  # A build tree given is used as it stands: configuring it again with other settings (a package
  # tree is Release) would rebuild all of it. Only programs it lacks are built, with its settings.
  build="$(realpath -m "$NORVIK_BUILD_DIR")"
  [ -f "$build/CMakeCache.txt" ] || { echo "demo: $build is no build tree (no CMakeCache.txt)" >&2; exit 2; }
  missing=()
  for target in "${!needed[@]}"; do [ -x "$build/${needed[$target]}" ] || missing+=("$target"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "demo: building ${missing[*]} in $build"
    cmake --build "$build" --target "${missing[@]}"
  else
    echo "demo: using the programs built in $build"
  fi
else
  build="$here/build"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target "${!needed[@]}"
fi

demo="$(mktemp -d /tmp/norvik-demo.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "demo files kept in $demo"; else rm -rf "$demo"; fi
}
trap cleanup EXIT

# --- the loopback server -------------------------------------------------------------------
www="$demo/www"
mkdir -p "$www" "$demo/nginx/tmp" "$demo/installed"
# Three copies of the sample installer, told apart by a last line; the backup one carries 24 MiB
# of padding after it, so its download shows.
for product in notes photo backup; do
  { cat "$here/tools/demo/sample-installer.sh"; echo "# $product"; } > "$www/$product.sh"
done
head -c $((24 * 1024 * 1024)) /dev/zero >> "$www/backup.sh"
rate=3m
# For the screenshot the large download is slowed down so there is time to open the window.
[ -n "$shot" ] && rate=512k

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:$port"
cat > "$demo/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $demo/nginx/access.log;
  client_body_temp_path $demo/nginx/tmp; proxy_temp_path $demo/nginx/tmp; fastcgi_temp_path $demo/nginx/tmp;
  uwsgi_temp_path $demo/nginx/tmp; scgi_temp_path $demo/nginx/tmp;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $www;
    limit_rate $rate;
    # The usage reports land here: the download reports, and FixpointDownloader's product list.
    location = /downloader.php { return 200 "ok"; }
    location = /special/universal_sw.php { return 200 "ok"; }
  }
}
EOF
nginx -p "$demo/nginx" -c "$demo/nginx/nginx.conf" -e "$demo/nginx/error.log" &
pids+=($!)

target="$demo/installed"
# section NAME SHOWNAME FILE GROUP ORDER WAIT
section() {
  printf '[%s]\nShowName=%s\nDownloadUrl=%s\nmd5=%s\npmt=--name "%s" --target "%s" --wait %s\nGroup=%s\nOrder=%s\n' \
    "$1" "$2" "$base/$3" "$(md5sum "$www/$3" | cut -d' ' -f1)" "$2" "$target" "$6" "$4" "$5"
}
{
  printf '[Option]\nIsSubmit=1\n'
  section Notes Notes notes.sh 1 1 2
  section Photo "Photo Viewer" photo.sh 1 2 0
  section Backup Backup backup.sh 2 5 1
} > "$www/FreeWare.dat"

# FixpointDownloader reads its list from Update/Freeware.ini beside itself: a copy of the program
# gets one. Its sections are the names the command line gives.
if [ "$fixpoint" = 1 ]; then
  mkdir -p "$demo/fixpoint/Update"
  cp "$build/apps/fixpoint/FixpointDownloader" "$demo/fixpoint/"
  {
    printf '[Main]\nTJIsEnable=1\n'
    section Notes Notes notes.sh 1 1 2
    section Photo Photo photo.sh 1 2 0
    section Backup Backup backup.sh 2 5 1
  } > "$demo/fixpoint/Update/Freeware.ini"
fi

for _ in $(seq 100); do
  curl -fsS -o /dev/null "$base/FreeWare.dat" 2>/dev/null && break
  sleep 0.1
done

# --- the rest runs on a session bus of its own --------------------------------------------------
export NORVIK_COMMON_APPDATA="$demo/common"
export NORVIK_APPDATA="$demo/appdata"
export NORVIK_STATS_URL="$base"
export DEMO_DIR="$demo" DEMO_BASE="$base" DEMO_BIN="$build" DEMO_SHOT="$shot" DEMO_FIXPOINT="$fixpoint"

cat > "$demo/run.sh" <<'EOF'
#!/usr/bin/env bash
set -uo pipefail
record="$DEMO_DIR/host-record.txt"
"$DEMO_BIN/tools/hostsim/hostsim" --record "$record" > "$DEMO_DIR/hostsim.out" 2>&1 &
host=$!
for _ in $(seq 100); do grep -q '^hostsim ready' "$DEMO_DIR/hostsim.out" 2>/dev/null && break; sleep 0.1; done
sed -n 1p "$DEMO_DIR/hostsim.out"

set +e
if [ "$DEMO_FIXPOINT" = 1 ]; then
  handle="$(sed -n 's/^hostsim ready .*handle=\([0-9]*\).*/\1/p' "$DEMO_DIR/hostsim.out")"
  echo "FixpointDownloader Notes Photo Backup FixpointHandle=$handle"
  "$DEMO_DIR/fixpoint/FixpointDownloader" Notes Photo Backup "FixpointHandle=$handle" &
else
  echo "NorvikDownloader /Show /Config=$DEMO_BASE/FreeWare.dat Notes Photo Backup"
  "$DEMO_BIN/apps/norvik/NorvikDownloader" /Show "/Config=$DEMO_BASE/FreeWare.dat" Notes Photo Backup &
fi
app=$!
if [ -n "$DEMO_SHOT" ]; then
  # Mid-download: the large installer's state file is there. The window sits in the tray; a
  # double click on the icon (the first one in trayer, at the top left) opens it.
  for _ in $(seq 300); do
    ls "$DEMO_DIR"/common/Norvik/TMKDownloader/Backup.exe.dat >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 2
  xdotool mousemove 12 12 click --repeat 2 --delay 60 1
  sleep 1.5
  # The screenshot tool is a Qt program too; without a session runtime folder it gets one here.
  [ -n "${XDG_RUNTIME_DIR:-}" ] || { export XDG_RUNTIME_DIR="$DEMO_DIR/runtime"; mkdir -p -m 700 "$XDG_RUNTIME_DIR"; }
  if "$DEMO_BIN/tools/screenshot/screenshot" "$DEMO_SHOT"; then echo "screenshot saved to $DEMO_SHOT"; fi
fi
wait "$app"
code=$?
set -e
echo "the downloader ended with exit code $code"
kill "$host" 2>/dev/null || true
wait "$host" 2>/dev/null || true
exit 0
EOF
chmod +x "$demo/run.sh"

# A private session bus for the run. A dbus-daemon started by root in a container says it cannot
# raise its file limit; that line says nothing about the demonstration.
on_private_bus() {
  dbus-run-session -- "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
}

# A display for the window: for a screenshot a virtual one with trayer as the notification area,
# else the one given, else a virtual one.
if [ -n "$shot" ]; then
  exec 5> "$demo/displayfd"
  Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp > "$demo/xvfb.log" 2>&1 &
  pids+=($!)
  exec 5>&-
  for _ in $(seq 100); do [ -s "$demo/displayfd" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$demo/displayfd")"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  trayer --edge top --align left --widthtype pixel --width 200 --heighttype pixel --height 24 > "$demo/trayer.log" 2>&1 &
  pids+=($!)
  sleep 1
  on_private_bus "$demo/run.sh"
elif [ -n "${DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
  on_private_bus "$demo/run.sh"
elif command -v xvfb-run >/dev/null; then
  xvfb-run -a bash -c "$(declare -f on_private_bus); on_private_bus \"\$1\"" _ "$demo/run.sh"
else
  QT_QPA_PLATFORM=offscreen on_private_bus "$demo/run.sh"
fi

echo
echo "== installed by the sample installers"
(cd "$demo/installed" && find . -name README.txt -print -exec sed 's/^/    /' {} \;)
echo
echo "== the download folder"
ls -l "$demo/common/Norvik/TMKDownloader/" | sed 's/^/    /'
echo
echo "== requests the server saw"
awk '{print "    " $6, $7, $9}' "$demo/nginx/access.log" | sort | uniq -c
echo
echo "== the host simulator's record (wParam = Group * 65536 + Order, lParam 1 = installed;"
echo "   wParam 4294967295 = -1: the run's end, lParam 2 all, 1 some, 0 none installed)"
cat "$demo/host-record.txt" 2>/dev/null || echo "    (no messages)"
