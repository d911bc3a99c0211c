#!/usr/bin/env bash
# Builds the Debian package from the CI build, installs it with apt, starts the installed
# program twice as an ordinary user under Qt's offscreen platform and checks that its files land
# in that user's data folder, then removes the package and the user. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(bash scripts/package.sh "${1:-ci}" | tail -n 1)
user=zr-package-check
cleanup() {
    apt-get remove -y -qq zirorori >/dev/null 2>&1 || true
    userdel -r "$user" >/dev/null 2>&1 || true
}
trap cleanup EXIT
cleanup
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
data="$home/.local/share/zirorori"

fail() {
    echo "package check: $*" >&2
    exit 1
}
# Runs the installed program for a few seconds; SIGTERM stops it cleanly, its log written.
run_installed() {
    local status=0
    (cd / && runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin \
        QT_QPA_PLATFORM=offscreen timeout -s TERM 8 Duzizurad) || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || fail "the program ended with status $status"
}

[ -x /usr/bin/Duzizurad ] || fail "no /usr/bin/Duzizurad"
# Qt's French texts come with the package.
dpkg-deb -f "$deb" Depends | grep -q 'qt6-translations-l10n' ||
    fail "the package does not depend on qt6-translations-l10n"
for f in applications/zirorori.desktop metainfo/org.zirorori.Zirorori.metainfo.xml \
    icons/hicolor/32x32/apps/zirorori.png man/man1/Duzizurad.1 \
    bash-completion/completions/Duzizurad; do
    [ -f "/usr/share/$f" ] || fail "no /usr/share/$f"
done
unit=/usr/lib/systemd/user/zirorori.service
[ -f "$unit" ] || fail "no $unit"
# systemd's own check of the unit (its program and manual page included), where systemd is.
if command -v systemd-analyze >/dev/null; then
    runtime=$(mktemp -d)
    XDG_RUNTIME_DIR="$runtime" systemd-analyze verify --user "$unit" ||
        fail "systemd-analyze does not accept $unit"
    rm -rf "$runtime"
fi

run_installed
[ "$(stat -c '%a %U' "$data")" = "700 $user" ] || fail "$data is not the user's private folder"
grep -q " - Lancement du zirorori" "$data/Duzizurad.log.txt" || fail "no log in $data"
# Without a runtime folder the single-instance lock lives there too, and the guard is on.
[ -f "$data/Zirorori" ] || fail "no lock file in $data"
! grep -q "Contrôle d'instance unique désactivé" "$data/Duzizurad.log.txt" ||
    fail "the single-instance guard is off"
! grep -q "Traductions de Qt introuvables" "$data/Duzizurad.log.txt" ||
    fail "Qt's French texts were not found"

# A legacy settings file there is converted into the task file there.
printf '[general]\r\nCommandLine=true\r\n' >"$data/Shedule.ini"
chown "$user:" "$data/Shedule.ini"
run_installed
[ "$(stat -c '%U' "$data/Zirorori.xml")" = "$user" ] || fail "no task file in $data"
[ -f "$data/Shedule.ini.old.ini" ] || fail "the legacy file was not moved aside"
# The unit's ExecStart line as written, with no display, stopped as systemd stops it (SIGTERM).
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
status=0
(cd / && runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin \
    timeout -s TERM 5 sh -c "exec $exec_start") || status=$?
[ "$status" -eq 124 ] || fail "the unit's program ended with status $status before its stop"
tail -n 6 "$data/Duzizurad.log.txt" | grep -q "Arrêt du zirorori : signal 15 reçu" ||
    fail "the unit's program did not stop cleanly on SIGTERM"
written=$(find /usr/bin -maxdepth 1 \( -name 'Zirorori*' -o -name 'Duzizurad?*' \) -print)
[ -z "$written" ] || fail "files were written beside the installed program: $written"

cleanup
! dpkg-query -W -f='${Status}' zirorori 2>/dev/null | grep -q "install ok installed" ||
    fail "the package is still installed"
echo "package check: the installed program keeps its files in the user's data folder"
