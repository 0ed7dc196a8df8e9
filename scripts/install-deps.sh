#!/usr/bin/env bash
# Brings every Debian package the project needs to build, test, benchmark and demonstrate.
# Idempotent and non-interactive: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6dbus6 libqt6network6 libgl-dev libxcb1-dev
  libssl-dev openssl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the faces the main window falls back to where its own are missing
  fonts-dejavu-core fonts-dejavu-extra
  # test peers
  nginx-light lighttpd lighttpd-mod-openssl tinyproxy dante-server squid util-linux dbus dbus-daemon dbus-bin xvfb xauth trayer x11-apps x11-utils
  xdotool osslsigncode
  # desktop peers: a notification server, the accessibility bus and its Python client, a Wayland
  # compositor and Qt's platform for it, a window manager
  dunst at-spi2-core python3-pyatspi weston qt6-wayland openbox
  # panels whose status notifier areas host StatusNotifier items (xfce4-panel with its settings
  # store, lxqt-panel); the notification servers of those desktops, which a machine may carry
  # besides dunst; a real X server that runs without a screen
  xfce4-panel xfconf lxqt-panel xfce4-notifyd notification-daemon xserver-xorg-core xserver-xorg-video-dummy
  # Qt's own texts (message box buttons) in the languages of the language files
  qt6-translations-l10n
  # time-stamps at a fixed past moment for an osslsigncode without its own time-stamp authority
  faketime
  # the example host of docs/host-bus.md, and the manual pages rendered as a reader sees them
  python3-dbus python3-gi man-db
  curl aria2 coreutils time bc python3 procps psmisc
  # the GUI-stall benchmark's slow file system (a FUSE pass-through in Python)
  fuse3 python3-fusepy
  # the Debian package: cpack's dependency list, unpacking in the package test, the check
  dpkg-dev lintian
)

# A server the machine already has from another package (nginx-core or nginx-full instead of
# nginx-light, squid-openssl instead of squid) serves the tests as well; asking for ours would make
# apt replace the machine's package, and with it a service someone runs.
declare -A provided_by=(
  [nginx-light]=/usr/sbin/nginx [squid]=/usr/sbin/squid [tinyproxy]=/usr/bin/tinyproxy
  [dante-server]=/usr/sbin/danted [lighttpd]=/usr/sbin/lighttpd
)

missing=()
for p in "${packages[@]}"; do
  if [ -n "${provided_by[$p]:-}" ] && [ -x "${provided_by[$p]}" ]; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The distribution's nginx, tinyproxy, dante, squid and lighttpd packages start a system service
# on install; the tests start servers of their own on free ports. Only a service whose package
# this run has just installed is stopped again: one the machine already had is left as it is.
for pair in nginx-light:nginx tinyproxy:tinyproxy dante-server:danted squid:squid lighttpd:lighttpd; do
  pkg="${pair%%:*}" svc="${pair##*:}"
  case " ${missing[*]} " in *" $pkg "*) ;; *) continue ;; esac
  if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true; fi
  $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
echo "install-deps: done"
