#!/bin/sh
# --version of every program: "<program> <project version>", with " (git <commit>)" in a build from
# a git checkout; it answers without a display, as does the window program's --help.
#   version.sh VERSION PROGRAM...
set -eu
version=$1
shift
failed=0
for program in "$@"; do
  name=$(basename "$program")
  line=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --version)
  case "$line" in
    "$name $version" | "$name $version (git "?*")") echo "ok: $line" ;;
    *) echo "FAILED: $name --version printed '$line', expected '$name $version [(git COMMIT)]'"
       failed=1 ;;
  esac
done
for program in "$@"; do
  if [ "$(basename "$program")" = kvs-scanner ]; then
    if env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help | grep -q '^Usage: kvs-scanner'; then
      echo "ok: kvs-scanner --help"
    else
      echo "FAILED: kvs-scanner --help printed no usage"
      failed=1
    fi
  fi
done
exit $failed
