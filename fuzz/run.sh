#!/bin/sh
# Builds orlo_fuzz if needed (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the regression inputs and the corpus,
# then fuzzes for SECONDS (default 60). Each run starts from the same seeds
# (the real modules, the demo, the seed tool's small modules and the
# regression inputs) in a fresh corpus, so that its length does not grow
# from run to run; ORLO_FUZZ_CORPUS keeps a corpus that grows instead.
#
#   fuzz/run.sh [SECONDS]
#   ORLO_FUZZ_CORPUS=DIR fuzz from DIR, seeded on first use, and keep what
#                       the fuzzer adds to it (for long runs)
#   ORLO_FUZZ_JOBS=N    fuzz in N processes; crashes are collected and the
#                       run goes on, the script fails at the end if any came
#   ORLO_FUZZ_BUILD=DIR build directory (default build-fuzz)
#   ORLO_FUZZ_FLAGS=... more libFuzzer flags for the fuzzing step
#                       (for instance -max_len=16384 to stay with small files)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${ORLO_FUZZ_BUILD:-build-fuzz}
jobs=${ORLO_FUZZ_JOBS:-1}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLO_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target orlo_fuzz orlo_fuzz_seeds >/dev/null
fuzzer=$build/fuzz/orlo_fuzz
artifacts=$build/artifacts/$(date +%Y%m%d-%H%M%S)
mkdir -p "$artifacts"
if [ -n "${ORLO_FUZZ_CORPUS:-}" ]; then
    corpus=$ORLO_FUZZ_CORPUS
    mkdir -p "$corpus"
    [ -n "$(ls -A "$corpus")" ] || fuzz/seed-corpus.sh "$corpus" "$build/fuzz/orlo_fuzz_seeds"
else
    corpus=$build/corpus
    rm -rf "$corpus"
    fuzz/seed-corpus.sh "$corpus" "$build/fuzz/orlo_fuzz_seeds"
fi

# Each input once; a finding ends the script with the fuzzer's report.
replay() {
    log=$artifacts/replay.log
    if ! "$fuzzer" -runs=0 -timeout=30 -artifact_prefix="$artifacts/" "$@" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "run.sh: the replay failed (log: $log)" >&2
        exit 1
    fi
    rm -f "$log"
}
regressions=$(find fuzz/regressions -type f \( -name '*.mod' -o -name '*.xm' \) | sort)
echo "run.sh: replaying $(echo "$regressions" | grep -c . || true) regression inputs"
# Word splitting is wanted here: the names have no blanks.
# shellcheck disable=SC2086
[ -z "$regressions" ] || replay $regressions
echo "run.sh: replaying the corpus ($(find "$corpus" -type f | wc -l) files)"
replay "$corpus"

# The regression inputs are good seeds too.
# shellcheck disable=SC2086
[ -z "$regressions" ] || cp $regressions "$corpus/"

echo "run.sh: fuzzing for $seconds seconds in $jobs process(es)"
set -- -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict=fuzz/modules.dict -artifact_prefix="$artifacts/"
# Word splitting is wanted: the flags are separate words.
# shellcheck disable=SC2086
set -- "$@" ${ORLO_FUZZ_FLAGS:-}
if [ "$jobs" -gt 1 ]; then
    "$fuzzer" "$@" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "$corpus"
    if [ -n "$(ls -A "$artifacts")" ]; then
        echo "run.sh: findings in $artifacts:" >&2
        ls "$artifacts" >&2
        exit 1
    fi
else
    "$fuzzer" "$@" "$corpus"
fi
rmdir "$artifacts" 2>/dev/null || true
echo "run.sh: no findings (the regression inputs, the seed corpus, $seconds s of fuzzing)"
