#!/usr/bin/env bash
# Pictures of what NorvikDownloader shows on the desktops people run, one per kind, into docs/:
#   desktop-notray.png    X11 with no notification area: the window stands in for the icon
#   desktop-box.png       the same, with the cancel question over the window
#   desktop-scale2.png    X11 at QT_SCALE_FACTOR=2: the window alone, at the screen's pixels
#   desktop-corner-1x.png, desktop-corner-2x.png
#                         the title's left corner at 1x and at 2x, enlarged to the same size
#                         with every screen pixel a square: the 2x one is drawn, not blown up
#   desktop-xorg.png      a real X server (Xorg on the dummy video driver) under openbox, with
#                         the cancel question
#   desktop-statusnotifier.png  X11 with a StatusNotifier tray (xfce4-panel's systray) and a
#                         notification server (dunst): the icon in the panel, the start balloon
#   desktop-wayland.png   Wayland, under weston's headless compositor
# Each run downloads from a slow loopback server so the window is mid-download when taken.
#   bash scripts/desktop-shots.sh [output folder]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$here/docs}")"
build="${NORVIK_BUILD_DIR:-$here/build}"
cmake --build "$build" --target NorvikDownloader screenshot >/dev/null
program="$build/apps/norvik/NorvikDownloader"
shooter="$build/tools/screenshot/screenshot"
mkdir -p "$out"

work="$(mktemp -d /tmp/norvik-shots.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www"
{ printf '#!/bin/sh\nexit 0\n#'; head -c $((16 * 1024 * 1024)) /dev/zero | tr '\0' x; } > "$work/www/big.sh"
/usr/bin/python3 "$here/tools/desktop-shots/slow_server.py" "$work/www" > "$work/port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -1 "$work/port")"
printf '[Big]\r\nDownloadUrl=http://127.0.0.1:%s/big.sh\r\nmd5=00\r\nGroup=1\r\nOrder=1\r\n' "$port" > "$work/www/list.ini"

# One run of the program in its own folders; $1 names it, the rest is its environment.
run() {
  local name="$1"; shift
  mkdir -p "$work/$name/common" "$work/$name/appdata"
  env NORVIK_COMMON_APPDATA="$work/$name/common" NORVIK_APPDATA="$work/$name/appdata" \
      NORVIK_STATS_URL="http://127.0.0.1:$port" "$@" \
      "$program" /Show "/Config=http://127.0.0.1:$port/list.ini" Big >"$work/$name.log" 2>&1 &
  pids+=($!)
  last=$!
}

free_display() {
  local n
  for n in $(seq 90 120); do [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return; }; done
  return 1
}

# --- X11 without a notification area, and with the cancel question ------------------------
# $1 names the picture, $2 is the scale factor, $3 the X server (xvfb, or xorg: Xorg on the dummy
# video driver, under openbox); $4, when given, names a second picture with the cancel question.
shoot_x11() {
  local name="$1" scale="$2" server="${3:-xvfb}" box="${4:-}"
  local n; n="$(free_display)"
  if [ "$server" = xorg ]; then
    mkdir -p "$work/xorg.conf.d"
    sh "$here/tests/support/xorg-dummy-config.sh" 1024 640 >"$work/xorg.conf"
    Xorg ":$n" -config "$work/xorg.conf" -configdir "$work/xorg.conf.d" -logfile "$work/Xorg.log" \
         -noreset -nolisten tcp -novtswitch -sharevts >/dev/null 2>&1 &
  else
    Xvfb ":$n" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
  fi
  local xserver=$!; pids+=($xserver)
  for _ in $(seq 100); do DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  if [ "$server" = xorg ]; then
    DISPLAY=":$n" openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
  fi
  run "$name" DISPLAY=":$n" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale"
  local pid=$last
  sleep 4
  local win; win="$(DISPLAY=":$n" xdotool search --name '^Downloader$' | head -1)"
  eval "$(DISPLAY=":$n" xdotool getwindowgeometry --shell "$win")"
  # The Xorg picture is of the question alone.
  if [ "$box" != "$name" ]; then
    if [ "$scale" = 1 ]; then
      DISPLAY=":$n" "$shooter" "$out/desktop-$name.png"
    else
      # The window alone, so a page that fits the picture to its width shrinks it less.
      DISPLAY=":$n" "$shooter" "$out/desktop-$name.png" "$X" "$Y" "$WIDTH" "$HEIGHT"
    fi
    # The emblem and the caption's start, 100 x 40 of the window's own pixels, 400 x 160 shown.
    DISPLAY=":$n" "$shooter" "$out/desktop-corner-${scale}x.png" "$X" "$Y" $((100 * scale)) $((40 * scale)) $((4 / scale))
  fi
  if [ -n "$box" ]; then
    # Cancel, then the question over the window; Qt's grab copies what the screen shows.
    DISPLAY=":$n" xdotool mousemove $((X + 50)) $((Y + 190)) click 1
    sleep 1.5
    DISPLAY=":$n" "$shooter" "$out/desktop-$box.png"
  fi
  kill "$pid" 2>/dev/null || true
  kill "$xserver" 2>/dev/null || true
}
shoot_x11 notray 1 xvfb box
shoot_x11 scale2 2
if command -v Xorg >/dev/null && [ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] && command -v openbox >/dev/null; then
  shoot_x11 xorg 1 xorg xorg
else
  echo "desktop-shots: Xorg's dummy driver or openbox is not installed; no Xorg picture" >&2
fi

# --- X11 with a StatusNotifier tray and a notification server ------------------------------
xfconfd="$(ls /usr/lib/*/xfce4/xfconf/xfconfd 2>/dev/null | head -1 || true)"
if command -v xfce4-panel >/dev/null && [ -n "$xfconfd" ] && command -v dunst >/dev/null; then
  n="$(free_display)"
  Xvfb ":$n" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  mkdir -p "$work/bus" "$work/desk/config/xfce4/xfconf/xfce-perchannel-xml" "$work/desk/data" "$work/desk/cache"
  cp "$here/tests/apps/xfce4-panel.xml" "$work/desk/config/xfce4/xfconf/xfce-perchannel-xml/"
  dbus-daemon --session --nofork --print-address=1 --address="unix:dir=$work/bus" >"$work/bus.address" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
  desk=(DISPLAY=":$n" DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus.address")" NO_AT_BRIDGE=1
        XDG_CONFIG_HOME="$work/desk/config" XDG_DATA_HOME="$work/desk/data" XDG_CACHE_HOME="$work/desk/cache")
  # The panel's settings store first, so that it reads the layout above rather than the user's.
  env "${desk[@]}" "$xfconfd" >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
  env "${desk[@]}" xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
  pids+=($!)
  env "${desk[@]}" dunst >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    env "${desk[@]}" dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered \
        2>/dev/null | grep -q true && break
    sleep 0.1
  done
  run statusnotifier "${desk[@]}" QT_QPA_PLATFORM=xcb
  pid=$last
  # The start balloon stays for five seconds at most.
  sleep 2.5
  DISPLAY=":$n" "$shooter" "$out/desktop-statusnotifier.png"
  kill "$pid" 2>/dev/null || true
else
  echo "desktop-shots: xfce4-panel or dunst is not installed; no StatusNotifier picture" >&2
fi

# --- Wayland: weston's headless compositor -------------------------------------------------
if command -v weston >/dev/null && command -v weston-screenshooter >/dev/null; then
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  weston --backend=headless-backend.so --use-pixman --socket=norvik-wl --width=1024 --height=640 \
         --debug --idle-time=0 >"$work/weston.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$XDG_RUNTIME_DIR/norvik-wl" ] && break; sleep 0.1; done
  run wayland WAYLAND_DISPLAY=norvik-wl QT_QPA_PLATFORM=wayland DISPLAY=
  pid=$last
  sleep 4
  (cd "$work" && WAYLAND_DISPLAY=norvik-wl weston-screenshooter >/dev/null 2>&1) || true
  shot="$(ls -t "$work"/wayland-screenshot-*.png 2>/dev/null | head -1 || true)"
  if [ -n "$shot" ]; then cp "$shot" "$out/desktop-wayland.png"; else echo "desktop-shots: no Wayland picture" >&2; fi
  kill "$pid" 2>/dev/null || true
else
  echo "desktop-shots: weston is not installed; no Wayland picture" >&2
fi
ls -l "$out"/desktop-*.png
