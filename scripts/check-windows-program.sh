#!/usr/bin/env bash
# Runs the Windows program itself under Wine, from a copy of its program folder (which is then
# its data folder) in a Wine prefix of its own, both thrown away at the end:
#   1. "-nogui" with a start-up task and a task timed a few seconds ahead: each runs once, with
#      its row in the journal (read through "-history") and its line in the log;
#   2. a second "-nogui" start is refused with "Application Zirorori déjà active";
#   3. "-register" writes the Run key entry (read back with "reg query");
#   4. the window itself, on the "windows" platform plugin, on an Xvfb display the script starts:
#      it comes up, answers "-list" and stops on "-stop".
# The end of the session is tried by session_tests (WindowsSessionEnd), which sends the real
# messages to the real program's window.
# Usage: scripts/check-windows-program.sh [BUILD_DIR] [--screenshot FILE]
#   BUILD_DIR defaults to build/win (after cmake --build --preset win). With --screenshot the
#   window is shown ("-show") and the screen saved to FILE with ImageMagick's import, to look at.
#   The Xvfb display is :97, or ZR_CHECK_DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/win
screenshot=
while (($#)); do
    case $1 in
    --screenshot)
        screenshot=$(realpath -m "$2")
        shift 2
        ;;
    *)
        build=$1
        shift
        ;;
    esac
done
started_at=$SECONDS

scripts/deploy-windows.sh "$build" >/dev/null
work=$(mktemp -d "$root/build/check-windows.XXXXXX")
program=$work/Duzizurad
cp -a "$build/Duzizurad" "$program"

. scripts/wine-check-common.sh

fail() {
    echo "FAILED: $*" >&2
    for log in "$work"/*.err "$program/Duzizurad.exe.log.txt"; do
        [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
    done
    exit 1
}

start_wine_prefix
"$wine" cmd /c echo >/dev/null
# Windows' dialog font is Tahoma. A Wine without its own fonts (Debian's fonts-wine) has none:
# Qt falls back to another family it finds, possibly a mathematical font whose glyph bounds are
# so tall that edit boxes centre their text outside themselves and draw empty. DejaVu Sans
# stands in for Tahoma there.
if ! "$wine" reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' 2>/dev/null |
    grep -qi '^ *Tahoma'; then
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d 'DejaVu Sans' /f \
        >/dev/null 2>&1
fi

# The Windows form of a path, and the program run in the foreground.
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
duzizurad() { "$wine" "$program/Duzizurad.exe" "$@"; }

# 1. The windowless scheduler with a start-up task and a timed one. A time of day a few seconds
# ahead; a run too close to midnight first waits for the new day.
while (($(date +%s) % 86400 > 86400 - 90)); do sleep 5; done
slot=$(date -d "@$(($(date +%s) + 20))" +%H:%M:%S)
started=$(winpath "$work/demarrage.txt")
timed=$(winpath "$work/minute.txt")
row() { # name H1 ExecOnStart command
    printf '<ROW nom="%s" actif="TRUE"%s ExecOnStart="%s" tache="%s" selectDays="0"/>' \
        "$1" "${2:+ H1=\"$2\"}" "$3" "$4"
}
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
    row Demarrage "" TRUE "cmd /c echo demarrage&gt;&quot;$started&quot;"
    row Minute "${slot}000" FALSE "cmd /c echo minute&gt;&quot;$timed&quot;"
    printf '</ROWDATA></DATAPACKET>'
} >"$program/Zirorori.xml"

duzizurad -nogui 2>"$work/first.err" &
first=$!
wait_for "[ -s '$work/demarrage.txt' ]" || fail "the start-up task did not run"
wait_for "[ -s '$work/minute.txt' ]" || fail "the task timed at $slot did not run"
history=
wait_for "history=\$(duzizurad -history -tsv 2>>'$work/history.err'); \
    [ \$(grep -c \$'\\tOK\\t' <<<\"\$history\") -eq 2 ]" 60 ||
    fail "the journal has not the two runs: $history"
grep -q $'Demarrage\t.*démarrage' <<<"$history" || fail "no start-up run in the journal: $history"
grep -q $'Minute\t.*H1 '"${slot:0:5}" <<<"$history" || fail "no timed run in the journal: $history"
# 2. A second windowless start is refused, and ends at once with code 1 (a service manager or
# a script sees that it scheduled nothing).
code=0
duzizurad -nogui 2>"$work/second.err" || code=$?
[ "$code" -eq 1 ] || fail "the second start ended with code $code"
[ "$(tr -d '\r' <"$work/second.err")" = "Application Zirorori déjà active" ] ||
    fail "the second start was not refused"

duzizurad -stop >/dev/null || fail "-stop was refused"
wait "$first" || fail "the windowless program ended with code $?"
# The log (the executable's path and ".log.txt") is written out at the latest at the stop.
log=$program/Duzizurad.exe.log.txt
for task in Demarrage Minute; do
    [ "$(grep -c " - Lancement de la tâche : $task" "$log")" -eq 1 ] ||
        fail "the log has not one start of $task"
done
grep -q " - Arrêt du log - " "$log" || fail "the log has no stop line"
echo "windowless program: start-up and timed runs, journal, log, single instance: OK"

# 3. "-register": the Run key gets the program's entry.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
duzizurad -nogui -register 2>"$work/register.err" &
registered=$!
wait_for "'$wine' reg query '$run_key' 2>/dev/null | grep -qi 'Duzizurad.exe'" 60 ||
    fail "no Run key entry after -register"
duzizurad -stop >/dev/null || fail "-stop was refused"
wait "$registered" || fail "the program started with -register ended with code $?"
"$wine" reg delete "$run_key" /v Zirorori /f >/dev/null 2>&1 || true
echo "Run key entry written on -register: OK"

# 4. The window on the windows platform plugin, on a display of the script's own.
display=${ZR_CHECK_DISPLAY:-:97}
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
wait_for "xdpyinfo -display $display >/dev/null 2>&1 || [ -e /tmp/.X11-unix/X${display#:} ]" 30 ||
    fail "Xvfb did not start"
window_args=()
[ -z "$screenshot" ] || window_args=(-show)
QT_QPA_PLATFORM=windows duzizurad "${window_args[@]}" 2>"$work/window.err" &
window=$!
wait_for "duzizurad -list -tsv >'$work/list.out' 2>/dev/null" 60 ||
    fail "the window's instance does not answer"
grep -q "^Demarrage"$'\t' "$work/list.out" || fail "the window's instance lists no task"
if [ -n "$screenshot" ]; then
    sleep 3 # the window paints
    import -window root "$screenshot"
    echo "screenshot: $screenshot"
fi
duzizurad -stop >/dev/null || fail "-stop was refused by the window"
wait "$window" || fail "the window ended with code $?"
echo "window on the windows platform: started, answered, stopped: OK"
echo "Windows program checks passed in $((SECONDS - started_at)) s"
