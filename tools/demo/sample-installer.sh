#!/bin/sh
# A sample installer for the demonstration. It "installs" a product by writing a README into
# TARGET/NAME after WAIT seconds:
#   sample-installer.sh --name NAME --target TARGET [--wait WAIT]
# The demonstration serves copies of it, each with a line of its own appended, so each product
# has a digest of its own.
set -e
name=Sample
target=.
wait=0
while [ $# -gt 0 ]; do
  case "$1" in
    --name) name="$2"; shift 2 ;;
    --target) target="$2"; shift 2 ;;
    --wait) wait="$2"; shift 2 ;;
    *) shift ;;
  esac
done
mkdir -p "$target/$name"
sleep "$wait"
printf '%s installed %s by %s\n' "$name" "$(date '+%F %T')" "$0" > "$target/$name/README.txt"
exit 0
