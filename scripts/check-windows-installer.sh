#!/usr/bin/env bash
# Tries the Windows installer as a user would, under Wine, in a prefix of its own thrown away
# at the end:
#   1. an older build installed silently ("/S"): its files, its Start-menu shortcut, its
#      "Uninstall" and Run values (read with "reg query");
#   2. the installed program started with a task file, answering "-list" through its console
#      companion Duzizurad.com;
#   3. the current build installed over it while it runs: the running copy is stopped, the
#      task file kept, the version updated;
#   4. the uninstaller run silently: the program, its shortcut and its registry values are
#      gone, the task file and the journal stay.
# Usage: scripts/check-windows-installer.sh [--build DIR] [--screenshot DIR]
#   after scripts/package-windows.sh (and its --fast --version 0.0.1 run, the older build).
#   With --screenshot the installer's first page and the installed program's window are shown
#   on an Xvfb display (:96, or ZR_CHECK_DISPLAY) and saved to DIR/installer.png and
#   DIR/program.png, to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/win-release
screenshots=
while (($#)); do
    case $1 in
    --build)
        build=$2
        shift 2
        ;;
    --screenshot)
        screenshots=$(realpath -m "$2")
        mkdir -p "$screenshots"
        shift 2
        ;;
    *)
        echo "Unknown option $1" >&2
        exit 1
        ;;
    esac
done
started_at=$SECONDS
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
new_installer=$build/Zirorori-$version-installation.exe
old_installer=$build/Zirorori-0.0.1-installation.exe
for installer in "$new_installer" "$old_installer"; do
    [ -f "$installer" ] || { echo "No $installer: run scripts/package-windows.sh first." >&2; exit 1; }
done

work=$(mktemp -d "$root/build/check-installer.XXXXXX")
. scripts/wine-check-common.sh

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

start_wine_prefix
unixpath() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
start_menu=$("$wine" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')'\Microsoft\Windows\Start Menu\Programs'
# The installed files are run by their Windows paths, as the Start menu and the Run key do.
win_folder="$local_appdata\\Programs\\Zirorori"
folder=$(unixpath "$win_folder")
shortcut=$(unixpath "$start_menu\\Zirorori.lnk")
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zirorori'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
reg_value() { # key name: the value's data, empty when there is none
    "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# 1. The older build, silently.
"$wine" "$old_installer" /S || fail "the silent installation ended with code $?"
for file in Duzizurad.exe Duzizurad.com Desinstaller.exe Qt6Core.dll platforms/qwindows.dll; do
    [ -f "$folder/$file" ] || fail "no $file in $folder"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut $shortcut"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = 0.0.1 ] || fail "no Uninstall entry"
[ "$(reg_value "$uninstall_key" Publisher)" = Zirorori ] || fail "no publisher"
grep -q 'Desinstaller.exe" /S$' <<<"$(reg_value "$uninstall_key" QuietUninstallString)" ||
    fail "no quiet uninstall string"
[ -n "$(reg_value "$uninstall_key" EstimatedSize)" ] || fail "no size"
[ "$(reg_value "$run_key" Zirorori)" = "\"$win_folder\\Duzizurad.exe\"" ] ||
    fail "the Run value is not the program's: $(reg_value "$run_key" Zirorori)"
echo "silent installation: files, shortcut, Uninstall and Run values: OK"

# 2. The installed program, with a task, answering through its console companion.
{
    printf '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    printf '<DATAPACKET Version="2.0"><METADATA><FIELDS>'
    printf '<FIELD attrname="nom" fieldtype="string" required="true" WIDTH="100"/>'
    printf '<FIELD attrname="actif" fieldtype="boolean"/>'
    for h in H1 H2 H3; do printf '<FIELD attrname="%s" fieldtype="time"/>' "$h"; done
    printf '<FIELD attrname="ExecOnStart" fieldtype="boolean"/>'
    printf '<FIELD attrname="tache" fieldtype="string" required="true" WIDTH="500"/>'
    for d in lundi mardi mercredi jeudi vendredi samedi dimanche selectDays; do
        printf '<FIELD attrname="%s" fieldtype="i4"/>' "$d"
    done
    printf '</FIELDS><PARAMS/></METADATA><ROWDATA>'
    printf '<ROW nom="Sauvegarde" actif="TRUE" H1="23:59:00000" ExecOnStart="FALSE" '
    printf 'tache="cmd /c echo sauvegarde" selectDays="0"/>'
    printf '</ROWDATA></DATAPACKET>'
} >"$folder/Zirorori.xml"
cp "$folder/Zirorori.xml" "$work/tasks.xml"
"$wine" "$win_folder\\Duzizurad.exe" -nogui 2>"$work/program.err" &
running=$!
wait_for "'$wine' '$win_folder\\Duzizurad.com' -list -tsv 2>/dev/null | grep -q '^Sauvegarde'" 60 ||
    fail "the installed program does not answer -list"
echo "installed program started, answers -list through Duzizurad.com: OK"

# 3. The current build over the older one, while it runs.
"$wine" "$new_installer" /S || fail "the upgrade ended with code $?"
wait "$running" || fail "the running copy ended with code $? on the upgrade"
cmp -s "$folder/Zirorori.xml" "$work/tasks.xml" || fail "the upgrade changed the task file"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "the version was not updated"
"$wine" "$win_folder\\Duzizurad.com" -list -tsv 2>/dev/null | grep -q '^Sauvegarde' ||
    fail "the upgraded program does not list the task"
ls "$folder" >"$work/data-files"
echo "upgrade over a running older build keeps the task file: OK"

# The screenshots, on a display of the script's own.
if [ -n "$screenshots" ]; then
    display=${ZR_CHECK_DISPLAY:-:96}
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$display
    sleep 2
    "$wine" "$new_installer" &
    sleep 8
    import -window root "$screenshots/installer.png"
    "$wineserver" -k || true
    "$wineserver" -p
    QT_QPA_PLATFORM=windows "$wine" "$win_folder\\Duzizurad.exe" -show &
    wait_for "'$wine' '$win_folder\\Duzizurad.com' -list >/dev/null 2>&1" 60 || fail "no window"
    sleep 3
    import -window root "$screenshots/program.png"
    "$wine" "$win_folder\\Duzizurad.com" -stop >/dev/null 2>&1 || true
    unset DISPLAY
    echo "screenshots: $screenshots/installer.png $screenshots/program.png"
fi

# 4. The uninstaller, silently: it copies itself away and runs from there, so its end is
# waited for through what it removes.
"$wine" "$win_folder\\Desinstaller.exe" /S || fail "the uninstaller ended with code $?"
wait_for "[ ! -f '$folder/Duzizurad.exe' ] && ! '$wine' reg query '$uninstall_key' >/dev/null 2>&1" 60 ||
    fail "the uninstaller did not remove the program"
for file in Duzizurad.com Desinstaller.exe Qt6Core.dll platforms; do
    [ ! -e "$folder/$file" ] || fail "$file is left in $folder"
done
[ ! -f "$shortcut" ] || fail "the Start-menu shortcut is left"
[ -z "$(reg_value "$run_key" Zirorori)" ] || fail "the Run value is left"
cmp -s "$folder/Zirorori.xml" "$work/tasks.xml" || fail "the uninstaller removed the task file"
ls "$folder"/Zirorori.history* >/dev/null 2>&1 || fail "the uninstaller removed the journal"
echo "silent uninstallation: program, shortcut and registry values gone, tasks and journal kept: OK"
echo "Windows installer checks passed in $((SECONDS - started_at)) s"
