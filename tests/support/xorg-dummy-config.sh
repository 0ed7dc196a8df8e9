#!/bin/sh
# Prints tests/support/xorg-dummy.conf for a screen of WIDTH x HEIGHT: xorg-dummy-config.sh W H
set -eu
w="$1" h="$2"
ram=$((w * h * 8 / 1024)); [ "$ram" -ge 16384 ] || ram=16384
sed -e "s/@WIDTH@/$w/g" -e "s/@HEIGHT@/$h/g" -e "s/@VIDEORAM@/$ram/g" \
    -e "s/@HSTART@/$((w + 40))/g" -e "s/@HEND@/$((w + 168))/g" -e "s/@HTOTAL@/$((w + 256))/g" \
    -e "s/@VSTART@/$((h + 1))/g" -e "s/@VEND@/$((h + 5))/g" -e "s/@VTOTAL@/$((h + 28))/g" \
    "$(dirname "$0")/xorg-dummy.conf"
