# Shared by the Windows checks run under Wine (check-windows-program.sh,
# check-windows-installer.sh); sourced, never run. Needs $work, the check's throwaway folder:
# it gets a Wine prefix of its own, removed at the end with the folder (unless ZR_KEEP_CHECK is
# set), and its Wine server and Xvfb display (xvfb_pid) are stopped then.

unset DISPLAY QT_QPA_PLATFORM
export WINEPREFIX=$work/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko offer, and no menu entries written on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
xvfb_pid=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    [ -n "${ZR_KEEP_CHECK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 seconds (default 120, far beyond a normal run) for the command $1 to succeed.
wait_for() {
    local deadline=$((SECONDS + ${2:-120}))
    until eval "$1"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.5
    done
}

# Makes the prefix and starts a persistent server: a program started in the background must not
# own it.
start_wine_prefix() {
    "$wine" wineboot -i >/dev/null 2>&1
    "$wineserver" -w
    "$wineserver" -p
}
