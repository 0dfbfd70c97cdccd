#!/usr/bin/env bash
# Builds the client and every test twice and runs them all: a plain build in build/, then one with
# AddressSanitizer and UBSan in build-asan/. Warnings in our own code are errors here. The plain build's
# tests also run once more, to catch tests that depend on their order or on what an earlier run left
# behind: the GoogleTest programs shuffled and repeated, the QtTest programs a second time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh tests

jobs=$(nproc)
started=$(date +%s)

# A disk that fills up mid-run shows up far from its cause (programs failing at random, writes ending in
# "I/O error"), so the run says how much room it has at the start and again when it fails. A first run
# writes about 14 GB: some 4 in build/, 10 in build-asan/.
free_space() {
  df -h --output=avail,target . "${TMPDIR:-/tmp}" | tail -n +2 | sort -u | sed 's/^ */   free: /'
}
echo "== free space before building"
free_space
trap 'status=$?; if [ "$status" -ne 0 ]; then echo "== the run failed (exit $status); free space now:"; free_space; fi' EXIT

build_suite() {
  local dir=$1; shift
  echo "== configuring $dir/"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVEX_BUILD_TESTS=ON -DTRAVEX_WERROR=ON "$@" >/dev/null
  echo "== building $dir/ (the first build takes several minutes)"
  cmake --build "$dir" -j "$jobs"
}

run_suite() {
  local dir=$1
  echo "== running the tests of $dir/"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300)
}

# Each GoogleTest program once more, its tests in random order and each run twice.
run_shuffled() {
  local dir=$1 logs programs=() failed=0
  for source in $(find tests/networklayer -name "*_test.cpp" | sort); do
    programs+=("$dir/tests/$(basename "$source" .cpp)")
  done
  logs=$(mktemp -d)
  echo "== running ${#programs[@]} GoogleTest programs of $dir/ shuffled and repeated"
  printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} sh -c \
    'TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen QT_QPA_OFFSCREEN_NO_GLX=1 timeout 1200 "$1" --gtest_shuffle --gtest_repeat=2 >"$2/$(basename "$1").log" 2>&1 \
       || echo "$(basename "$1")" >>"$2/failed"' _ {} "$logs"
  if [ -s "$logs/failed" ]; then
    failed=$(wc -l <"$logs/failed")
    while read -r name; do
      echo "---- $name (shuffled, repeated) failed; its whole output: $dir/shuffled-$name.log"
      cp "$logs/$name.log" "$dir/shuffled-$name.log"
      # The seed replays the order: --gtest_shuffle --gtest_random_seed=N.
      grep -m2 "seed of" "$logs/$name.log" || true
      grep -E "^\[  FAILED  \]|Failure|error" "$logs/$name.log" | head -40 || tail -40 "$logs/$name.log"
    done <"$logs/failed"
  fi
  rm -rf "$logs"
  echo "shuffled and repeated: $(( ${#programs[@]} - failed )) programs passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The QtTest programs a second time, each again in a new temporary folder (ctest's summary goes to a log, so
# the output keeps one summary per suite).
run_qtest_again() {
  local dir=$1 log
  log=$(mktemp)
  echo "== running the QtTest programs of $dir/ a second time"
  if ! (cd "$dir" && ctest -L qtest --output-on-failure --no-tests=error -j "$jobs" --timeout 300) >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  grep -E "tests passed" "$log" | sed 's/^/second run: /'
  rm -f "$log"
}

# The client road (scripts/run-client.sh) configures without the tests; a helper program that needs them
# would stop its configure step, which no test would otherwise see. Nor may the program it builds carry
# the test hooks.
echo "== configuring the client road without the tests"
client_check=$(mktemp -d)
cmake -S . -B "$client_check" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVEX_BUILD_TESTS=OFF -DTRAVEX_BUILD_BENCH=OFF \
  -DTRAVEX_TEST_HOOKS=OFF >"$client_check.log" 2>&1 || { cat "$client_check.log"; exit 1; }
if grep -q TRAVEX_TEST_HOOKS "$client_check/compile_commands.json"; then
  echo "the client road builds the test hooks into the program"
  exit 1
fi
rm -rf "$client_check" "$client_check.log"

echo "== plain build =="
build_suite build
run_suite build
run_shuffled build
run_qtest_again build

echo "== sanitizer build (ASan + UBSan) =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan.supp
build_suite build-asan -DTRAVEX_SANITIZE=ON -DTRAVEX_BUILD_BENCH=OFF
run_suite build-asan

echo "== all done in $(( $(date +%s) - started )) s"
