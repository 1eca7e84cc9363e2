#!/bin/sh
# Builds ORLO with its test suite twice (plain in build-tests, and with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize), runs
# the suite on both, then replays and briefly runs the fuzz target
# (build-fuzz). The user's own build folder is never touched. The last line
# says what ran: "N passed, N failed".
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

passed=0
failed=0
summaries=""

# Runs ctest in a build folder, its output shown as it comes; adds its
# counts from ctest's summary line ("N% tests passed, F tests failed out of T").
suite() {
    name=$1
    shift
    "$@" ctest --test-dir "$name" --output-on-failure -j"$jobs" 2>&1 | tee "$logs/$name"
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$name" | tail -n 1 || true)
    if [ -n "$line" ]; then
        f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
        t=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    else
        f=1
        t=1
    fi
    passed=$((passed + t - f))
    failed=$((failed + f))
    summaries="$summaries$name: $((t - f)) passed, $f failed
"
}

cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLO_TESTS=ON >/dev/null
cmake --build build-tests -j"$jobs"
suite build-tests

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORLO_SANITIZE=ON -DORLO_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
suite build-sanitize env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

# The fuzz target: the regression inputs and the seed corpus replayed, then
# a short, fixed time of fuzzing from the seeds (fuzz/README.md gives the
# long run). Its statistics go to a log, shown only when it fails.
if fuzz/run.sh 30 >"$logs/fuzz" 2>&1; then
    passed=$((passed + 1))
    summaries="${summaries}fuzz: $(grep '^run.sh:' "$logs/fuzz" | tail -n 1 | sed 's/^run.sh: //')
"
else
    tail -n 80 "$logs/fuzz"
    failed=$((failed + 1))
    summaries="${summaries}fuzz: failed (its report is above)
"
fi

echo
printf '%s' "$summaries"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
