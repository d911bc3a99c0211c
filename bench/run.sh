#!/usr/bin/env bash
# Builds the benchmarks (preset "bench"), runs every figure side by side with its baseline and
# prints one markdown table: figure | ours | baseline | ratio | goal.
#
#   bench/run.sh                 everything (a few minutes)
#   BENCH_REPS=3 bench/run.sh    fewer repetitions of the Google Benchmark programs
#   BENCH_MINUTES=10 bench/run.sh  more minutes of passes on the minute (3)
#
# The table goes to standard output; progress goes to standard error.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
REPS="${BENCH_REPS:-5}"
RSS_RUNS="${BENCH_RSS_RUNS:-5}"
STARTUP_ROUNDS="${BENCH_STARTUP_ROUNDS:-5}"
MINUTES="${BENCH_MINUTES:-3}"

log() { echo "== $*" >&2; }

# Scratch files live in the build directory, away from shared temporary directories.
mkdir -p "$BUILD"
WORK="$(mktemp -d "$BUILD/run-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

log "configuring and building (preset bench)"
(cd "$ROOT" && cmake --preset bench >"$WORK/configure.log" 2>&1) ||
    { cat "$WORK/configure.log" >&2; exit 1; }
cmake --build "$BUILD" -j2 --target DataPacketBench LoggerBench CheckPassBench LaunchBench \
    MissedScanBench MinutePassBench ProviderBench StartupProbe >"$WORK/build.log" 2>&1 || { tail -50 "$WORK/build.log" >&2; exit 1; }

# Google Benchmark programs: medians of $REPS repetitions, the repetitions of the compared
# benchmarks interleaved in random order so that a change in the machine's load hits both.
for program in DataPacketBench CheckPassBench LoggerBench LaunchBench MissedScanBench ProviderBench; do
    log "$program"
    "$BUILD/bench/$program" --benchmark_repetitions="$REPS" \
        --benchmark_report_aggregates_only=true \
        --benchmark_enable_random_interleaving=true \
        --benchmark_format=console \
        --benchmark_out="$WORK/$program.json" --benchmark_out_format=json >&2
done

# The probes run offscreen, with their own runtime and configuration directories (the
# single-instance lock and the autostart entry live there).
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK/runtime" XDG_CONFIG_HOME="$WORK/config"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$WORK/program"
PROBE="$BUILD/bench/StartupProbe"
"$PROBE" make-tasks "$WORK/program"
mkdir "$WORK/empty"
"$PROBE" make-tasks "$WORK/empty" 0

# hyperfine runs all the runs of one command, then all those of the other: the start-up is
# measured in rounds of 3 runs each (after 3 warm-up runs), the order swapped every round, and
# the median taken over every run of every round.
log "start-up (hyperfine, $STARTUP_ROUNDS rounds of warmup 3, runs 3)"
for ((i = 0; i < STARTUP_ROUNDS; i++)); do
    app=(-n app "$PROBE app $WORK/program")
    app0=(-n app0 "$PROBE app $WORK/empty 0")
    minimal=(-n minimal "$PROBE minimal")
    if ((i % 2 == 0)); then
        order=("${app[@]}" "${app0[@]}" "${minimal[@]}")
    else
        order=("${minimal[@]}" "${app0[@]}" "${app[@]}")
    fi
    hyperfine -N --warmup 3 --runs 3 --export-json "$WORK/startup-$i.json" "${order[@]}" \
        >"$WORK/hyperfine.log" 2>&1 || { cat "$WORK/hyperfine.log" >&2; exit 1; }
    grep -E '^(Benchmark|  Time)' "$WORK/hyperfine.log" >&2
done

# The same program over the same tasks, with a run journal of 100 000 rows, against a start
# without one (its journal removed before each run, so the start creates an empty one).
JOURNALED="$WORK/program-journal"
mkdir -m 700 "$JOURNALED"
"$PROBE" make-tasks "$JOURNALED"
log "writing a run journal of 100 000 rows"
"$PROBE" make-journal "$JOURNALED" 100000
# And one whose 1 000 000 rows are all older than the days kept: their removal must not delay
# the start-up.
TO_PURGE="$WORK/program-purge"
mkdir -m 700 "$TO_PURGE"
"$PROBE" make-tasks "$TO_PURGE"
log "writing a run journal of 1 000 000 rows to remove"
"$PROBE" make-old-journal "$TO_PURGE" 1000000
# And one whose program stopped seven days ago: its start-up finds 5 000 missed times (the
# tasks' five weekdays of the week before today). Each run records its own start and stop, so
# the journal is put back before each run.
STOPPED="$WORK/program-stopped"
mkdir -m 700 "$STOPPED"
"$PROBE" make-tasks "$STOPPED"
"$PROBE" make-stopped "$STOPPED" 7
cp "$STOPPED/Zirorori.history.db" "$WORK/stopped.db"
FRESH=(rm -rf "$WORK/program/Zirorori.history.db" "$WORK/program/Zirorori.history.db-wal"
       "$WORK/program/Zirorori.history.db-shm" "$WORK/program/Zirorori.history.output")
log "start-up with a journal of 100 000 rows, of 1 000 000 to remove, after 7 days stopped (hyperfine, $STARTUP_ROUNDS rounds of warmup 3, runs 3)"
for ((i = 0; i < STARTUP_ROUNDS; i++)); do
    without=(-n without --prepare "${FRESH[*]}" "$PROBE app $WORK/program")
    with=(-n with --prepare true "$PROBE app $JOURNALED")
    purge=(-n purge --prepare true "$PROBE app $TO_PURGE")
    stopped=(-n stopped --prepare "cp $WORK/stopped.db $STOPPED/Zirorori.history.db"
             "$PROBE app $STOPPED")
    if ((i % 2 == 0)); then
        order=("${without[@]}" "${with[@]}" "${purge[@]}" "${stopped[@]}")
    else
        order=("${stopped[@]}" "${purge[@]}" "${with[@]}" "${without[@]}")
    fi
    hyperfine -N --warmup 3 --runs 3 --export-json "$WORK/journal-startup-$i.json" "${order[@]}" \
        >"$WORK/hyperfine.log" 2>&1 || { cat "$WORK/hyperfine.log" >&2; exit 1; }
    grep -E '^(Benchmark|  Time)' "$WORK/hyperfine.log" >&2
done

log "resident memory once hidden ($RSS_RUNS runs each, alternating)"
: >"$WORK/rss.txt"
# Prints "<name> <kB>", or the probe's messages and fails.
rss() {
    local name="$1" kb
    shift
    kb="$("$PROBE" "$@" 2>"$WORK/probe.err" | awk '/^VmRSS/ {print $2}')"
    [ -n "$kb" ] || { cat "$WORK/probe.err" >&2; exit 1; }
    echo "$name $kb"
}
for ((i = 0; i < RSS_RUNS; i++)); do
    rss app app-rss "$WORK/program" >>"$WORK/rss.txt"
    rss app0 app-rss "$WORK/empty" 0 >>"$WORK/rss.txt"
    rss minimal minimal-rss >>"$WORK/rss.txt"
done
cat "$WORK/rss.txt" >&2

# The passes on the wall-clock minute take real minutes: they run beside the idle minute, which
# is idle too.
log "$MINUTES passes on the minute (beside the idle minute)"
"$BUILD/bench/MinutePassBench" "$MINUTES" >"$WORK/minute.txt" &
minute_passes=$!

# One idle minute of each program once hidden, both at the same time: voluntary context
# switches (wake-ups that gave the processor back).
log "idle minute (program and minimal program side by side)"
XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" "$PROBE" app-idle "$WORK/program" >"$WORK/idle-app.txt" 2>/dev/null &
idle_app=$!
mkdir -m 700 "$WORK/runtime-minimal"
XDG_RUNTIME_DIR="$WORK/runtime-minimal" "$PROBE" minimal-idle >"$WORK/idle-minimal.txt" 2>/dev/null &
idle_minimal=$!
wait "$idle_app" "$idle_minimal"
cat "$WORK/idle-app.txt" "$WORK/idle-minimal.txt" >&2
wait "$minute_passes"
cat "$WORK/minute.txt" >&2

CPU="$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -1)"
[ -n "$CPU" ] || CPU="$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -1)"

MHZ="$(sed -n 's/^cpu MHz[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -1 | cut -d. -f1)"

python3 - "$WORK" "$CPU" "$(nproc)" "$MHZ" "$(date)" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'EOF'
import json, statistics, sys

work, cpu, cores, mhz, date, load = sys.argv[1:7]

def medians(program):
    with open(f"{work}/{program}.json") as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median" or b.get("run_type") == "iteration":
            name = b["run_name"] if "run_name" in b else b["name"]
            # "BM_X/min_time:2.000/real_time" and "BM_X/iterations:30/real_time" are looked
            # up as "BM_X/real_time".
            name = "/".join(p for p in name.split("/")
                            if not p.startswith(("min_time:", "iterations:")))
            if b.get("error_occurred"):
                sys.exit(f"{program}: {name}: {b.get('error_message')}")
            # Wall time, in milliseconds.
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            if b.get("aggregate_name") == "median" or name not in out:
                out[name] = b["real_time"] * scale
                out[name + ":cpu"] = b["cpu_time"] * scale
                if "heap_MB" in b:
                    out[name + ":heap"] = b["heap_MB"]
    return out

bench = {}
for program in ("DataPacketBench", "CheckPassBench", "LoggerBench", "LaunchBench",
                "MissedScanBench", "ProviderBench"):
    bench.update(medians(program))

import glob
# The median start-up of each named command over every hyperfine round, in milliseconds.
def startup_medians(pattern):
    times = {}
    for name in glob.glob(f"{work}/{pattern}"):
        with open(name) as f:
            for r in json.load(f)["results"]:
                if any(code != 0 for code in r["exit_codes"]):
                    sys.exit(f"start-up probe '{r['command']}' failed")
                times.setdefault(r["command"], []).extend(r["times"])
    return {k: statistics.median(v) * 1e3 for k, v in times.items()}

startup = startup_medians("startup-*.json")
journal_startup = startup_medians("journal-startup-*.json")

rss = {"app": [], "app0": [], "minimal": []}
with open(f"{work}/rss.txt") as f:
    for line in f:
        parts = line.split()
        if len(parts) == 2:
            rss[parts[0]].append(int(parts[1]))
if not rss["app"] or not rss["app0"] or not rss["minimal"]:
    sys.exit("the memory probes printed nothing")
rss = {k: statistics.median(v) / 1024 for k, v in rss.items()}

def ms(v):
    if v < 1:
        return f"{v * 1000:.1f} µs"
    return f"{v:.2f} ms" if v < 10 else f"{v:.1f} ms"

rows = []
def row(figure, ours, base, goal, fmt=ms):
    ratio = ours / base
    if goal is None:
        verdict = "—"
    else:
        verdict = f"≤ {goal:g}× ({'met' if ratio <= goal else 'MISSED'})"
    rows.append(f"| {figure} | {fmt(ours)} | {fmt(base)} | {ratio:.2f}× | {verdict} |")

def switches(name):
    with open(f"{work}/idle-{name}.txt") as f:
        for line in f:
            if line.startswith("Switches "):
                return int(line.split()[1])
    sys.exit(f"the idle probe of {name} printed nothing")
idle = {k: switches(k) for k in ("app", "minimal")}

# Milliseconds after the wall-clock minute: the passes and the bare wake-ups.
after_minute = {"pass": [], "bare": []}
with open(f"{work}/minute.txt") as f:
    for line in f:
        kind, value = line.split()
        if kind in after_minute:
            after_minute[kind].append(float(value))
if not after_minute["pass"] or not after_minute["bare"]:
    sys.exit("the passes on the minute printed nothing")

mb = lambda v: f"{v:.1f} MB"
row("Start-up to the event loop, 1 000 tasks (vs a plain Qt program with the same kinds of widgets)",
    startup["app"], startup["minimal"], 1.3)
row("Start-up to the event loop, 0 tasks (vs a plain Qt program with the same kinds of widgets)",
    startup["app0"], startup["minimal"], None)
row("Resident memory once hidden in the tray, 1 000 tasks (vs the plain Qt program)",
    rss["app"], rss["minimal"], 1.2, mb)
row("Resident memory once hidden in the tray, 0 tasks (vs the plain Qt program)",
    rss["app0"], rss["minimal"], None, mb)
row("Voluntary context switches over one idle minute, hidden (vs minimal program)",
    max(idle["app"], 1), max(idle["minimal"], 1), None, lambda v: f"{v:g}")
passes = len(after_minute["pass"])
row(f"Pass after the start of the wall-clock minute, windowless loop, median of {passes} (vs a bare sleep to the minute)",
    statistics.median(after_minute["pass"]), statistics.median(after_minute["bare"]), None)
latest = max(after_minute["pass"])
rows.append(f"|   the latest of the {passes} passes (vs the latest bare wake-up) | {ms(latest)} | "
            f"{ms(max(after_minute['bare']))} | — | ≤ 1 s after the minute "
            f"({'met' if latest <= 1000 else 'MISSED'}) |")
row("200 tasks started in one pass (vs 200 bare posix_spawn), wall time",
    bench["BM_CheckPassStarts200/real_time"], bench["BM_BarePosixSpawn200/real_time"], None)
row("200 tasks started in one pass (vs 200 bare posix_spawn), CPU time of the caller",
    bench["BM_CheckPassStarts200/real_time:cpu"], bench["BM_BarePosixSpawn200/real_time:cpu"],
    None)
row("200 tasks started in one pass with the run journal (vs the same pass without it), wall time",
    bench["BM_CheckPassStarts200Journal/real_time"], bench["BM_CheckPassStarts200/real_time"], 1.3)
row("200 tasks started in one pass with the run journal (vs without it), CPU time of the caller",
    bench["BM_CheckPassStarts200Journal/real_time:cpu"],
    bench["BM_CheckPassStarts200/real_time:cpu"], None)
row("Start-up, 1 000 tasks, run journal of 100 000 rows (vs start-up without a journal)",
    journal_startup["with"], journal_startup["without"], 1.1)
row("Start-up, 1 000 tasks, run journal of 1 000 000 rows older than 90 days (vs start-up without a journal)",
    journal_startup["purge"], journal_startup["without"], 1.1)
row("Start-up, 1 000 tasks, stopped 7 days: 5 000 missed times (vs start-up without a journal)",
    journal_startup["stopped"], journal_startup["without"], 1.1)
row("Missed-time scan at start-up, 1 000 tasks, stopped 7 days: 21 000 times counted, their span kept (vs start-up to the event loop, 1 000 tasks)",
    bench["BM_MissedScanAfterSevenDays/real_time"], startup["app"], 0.1)
row("  then the first pass's share of their rows (1 000, one transaction)",
    bench["BM_MissedRowsFirstPass/real_time"], startup["app"], None)
row("  then all 21 000 rows, a share each pass (22 passes)",
    bench["BM_MissedRowsAllPasses/real_time"], startup["app"], None)
row("Missed-time scan at start-up, 1 000 tasks, stopped an hour: nothing missed (vs start-up to the event loop, 1 000 tasks)",
    bench["BM_MissedScanAfterAnHour/real_time"], startup["app"], 0.1)
row("  for scale: the journal opened and the task list built, 1 000 tasks",
    bench["BM_StartupCore/real_time"], startup["app"], None)
row("Next start of 10 000 tasks (vs one check pass of the same tasks)",
    bench["BM_NextStarts/10000"], bench["BM_CheckPass/10000"], 1)
row("Data packet load, 100 000 records (vs pugixml parse)",
    bench["BM_LoadFromFile"], bench["BM_PugixmlParse"], 2)
row("Data packet load, 100 000 records (vs pugixml parse), CPU time",
    bench["BM_LoadFromFile:cpu"], bench["BM_PugixmlParse:cpu"], 2)
row("  of which: the load with the table freed outside the timing, CPU time",
    bench["BM_LoadFromFileKept:cpu"], bench["BM_PugixmlParse:cpu"], None)
row("  of which: read, check and parse into a data packet (no table), CPU time",
    bench["BM_LoadDataPacketFile:cpu"], bench["BM_PugixmlParse:cpu"], None)
row("Data packet load, crafted: 8 000 columns named in reverse order, 5 rows (vs plain file of the same size)",
    bench["BM_LoadCrafted"], bench["BM_LoadPlainSameSize"], 2)
row("Data packet load, sparse: 8 000 fields, 20 000 rows of one value each (vs pugixml parse)",
    bench["BM_LoadSparse"], bench["BM_PugixmlParseSparse"], 3)
row("Data packet load, sparse (vs pugixml parse), CPU time",
    bench["BM_LoadSparse:cpu"], bench["BM_PugixmlParseSparse:cpu"], 3)
row("Data packet load, sparse: the heap the table holds (vs pugixml's document)",
    bench["BM_LoadSparse:heap"], bench["BM_PugixmlParseSparse:heap"], 3, mb)
for kind, text in (("Inserts", "insertions"), ("Updates", "updates"), ("Deletes", "deletions")):
    row(f"Client dataset over SQLite, 10 000 {text} on 100 000 rows, one ApplyUpdates (vs a plain prepared-statement loop in one transaction)",
        bench[f"BM_Client{kind}"], bench[f"BM_Plain{kind}"], 3)
    row(f"  the same, CPU time", bench[f"BM_Client{kind}:cpu"],
        bench[f"BM_Plain{kind}:cpu"], None)
row("Client dataset over SQLite, opening 100 000 rows (vs a plain prepared-statement loop holding the same values)",
    bench["BM_ClientOpen"], bench["BM_PlainOpen"], 1.5)
row("  the heap the open table holds (vs the loop's rows)",
    bench["BM_ClientOpen:heap"], bench["BM_PlainOpen:heap"], 2, mb)
row("Data packet save, 100 000 records (vs pugixml save)",
    bench["BM_WriteDataPacket"], bench["BM_PugixmlSave"], 2)
for n, text in (("10000", "10 000"), ("100000", "100 000")):
    row(f"Check pass, {text} tasks, none due (vs bare loop)",
        bench[f"BM_CheckPass/{n}"], bench[f"BM_BareLoop/{n}"], 2)
row("Logger, 1 000 000 lines, no rotation (vs plain fwrite)",
    bench["BM_LoggerWriteLog/0"], bench["BM_PlainFwrite"], 2)
row("Logger, 1 000 000 lines, rotated every 1 MB (vs plain fwrite)",
    bench["BM_LoggerWriteLog/1"], bench["BM_PlainFwrite"], None)

print(f"Date: {date}  ")
print(f"CPU: {cpu} ({cores} cores, {mhz} MHz); load average at the end: {load}")
print()
print("| figure | ours | baseline | ratio | goal |")
print("|---|---|---|---|---|")
print("\n".join(rows))
EOF
