#!/usr/bin/env bash
# The Windows leg: builds the core and its tests for 64-bit Windows with MinGW-w64 (the `win`
# preset) and runs the tests under Wine, in a private Wine prefix under build/; then builds the
# optimised program (the win-release preset), runs its own check under Wine, makes the installer
# and the portable zip from its folder, stripped, and tries the installer under Wine.
#
# The steps run in order; the first failure stops the leg. The tests share one prefix and one
# Wine server; the program's own check makes a prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

step() {
    echo "== Windows: $*"
}

step "tools and dependencies"
scripts/setup-windows.sh

step "build"
cmake --preset win
cmake --build --preset win

step "Wine"
# No display, no debug chatter, no offer to install Mono or Gecko, no menu entries written on
# the host.
unset DISPLAY
export WINEPREFIX=$root/build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1
    "$wineserver" -w
fi
# A persistent server, started and warmed up before ctest: a server that a test starts cold
# inherits ctest's output pipe and holds a test until its time-out. Only this prefix's server is
# stopped at the end. It starts first: a server that a Wine command has just started lingers, and
# "-p" then refuses to start another.
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
# Wine's null display driver: without an X display the hidden top-level windows that hear the
# system's messages (the end of the session, a set of the clock, a resume) could not be made.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$wine" cmd /c echo "Wine ready" </dev/null

step "tests"
ctest --preset win

step "the program under Wine"
if [ ! -f build/win/src/app/Duzizurad.exe ]; then
    # Without a Qt 6 for Windows the build is the core alone (see README); CI must have one.
    echo "Duzizurad.exe was not built: no Qt 6 for Windows found (ZR_QT_WINDOWS)" >&2
    [ -z "${CI:-}" ] || exit 1
    exit 0
fi
"$wineserver" -k || true
trap - EXIT
# The optimised program, the one the packages carry: what the tests ran in the debug build.
cmake --preset win-release
cmake --build --preset win-release
scripts/check-windows-program.sh build/win-release

step "installer and portable zip"
# From the optimised program folder, stripped; an older-labelled installer too, for the upgrade.
scripts/package-windows.sh
scripts/package-windows.sh --fast --version 0.0.1
scripts/check-windows-installer.sh
echo "Windows leg done in $((SECONDS / 60)) min $((SECONDS % 60)) s"
