#!/bin/sh
# Starts the real window on a private X display and D-Bus session with accessibility on, and
# checks it through AT-SPI as a screen reader sees it (check.py).
# Usage: check.sh <path of Duzizurad>
set -eu
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A data folder of its own, with one task (converted from a legacy settings file).
chmod 700 "$work"
cp "$program" "$work/Duzizurad"
printf '[general]\nCommandLine=/bin/true\n' >"$work/Shedule.ini"
mkdir -m 700 "$work/run"

# The first free display, told by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
tries=0
while [ ! -s "$work/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
done

DISPLAY=:$(cat "$work/display")
XDG_RUNTIME_DIR=$work/run
QT_QPA_PLATFORM=xcb
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export DISPLAY XDG_RUNTIME_DIR QT_QPA_PLATFORM QT_LINUX_ACCESSIBILITY_ALWAYS_ON
# Debian's own Python, which python3-pyatspi is installed for.
dbus-run-session -- /usr/bin/python3 "$here/check.py" "$work/Duzizurad"
