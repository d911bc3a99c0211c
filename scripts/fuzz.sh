#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each one for FUZZ_SECONDS seconds (default 60) on a scratch copy of its seed corpus. Fails when
# a target finds a crash, a leak or a timeout; the input that did it is kept and its path shown.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
targets=(datapacket legacy_ini component_stream command_line time_text)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/zr-fuzz.XXXXXX")"
# The files the targets write for each input go to memory when /dev/shm can take them.
files="$(mktemp -d /dev/shm/zr-fuzz-files.XXXXXX 2>/dev/null || mktemp -d "$scratch/files.XXXXXX")"
trap 'rm -rf "$files"' EXIT
failed=()
for target in "${targets[@]}"; do
    corpus="$scratch/$target/corpus"
    artifacts="$scratch/$target/artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp tests/fuzz/corpus/"$target"/* "$corpus"/
    if [[ "$target" == datapacket ]]; then
        cp tests/fixtures/datapacket/*.xml tests/fixtures/datapacket/broken/* "$corpus"/
    fi
    echo "== fuzz_$target for ${seconds}s"
    export ZR_FUZZ_SCRATCH="$files/$target"
    log="$scratch/$target/fuzz.log"
    if build/fuzz/tests/fuzz/"fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$log" || true
    else
        tail -n 60 "$log"
        echo "fuzz_$target FAILED; input kept in $artifacts:" && ls -l "$artifacts"
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "Fuzzing found faults in: ${failed[*]} (scratch kept in $scratch)"
    exit 1
fi
rm -rf "$scratch"
echo "Fuzzing: no fault found"
