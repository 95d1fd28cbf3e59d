#!/usr/bin/env bash
# Builds everything and runs every test: a release tree, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, the frame parser's
# fuzz target for a bounded time, and the end-to-end exports under
# ThreadSanitizer. The sanitizer trees build at -O1 with line tables
# (ORVEL_SANITIZE_CODE), each only what its tests run, and the fuzzing runs
# beside the TSan tree. Each tree's tests, and the fuzzing, run with the
# temporary folder a fresh one of their own, which they must leave empty.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# A fresh temporary folder for the run named $1, under the caller's.
fresh_temporary_folder() {
  mktemp -d "${TMPDIR:-/tmp}/orvel-$1.XXXXXX"
}

# Fails, naming what is left in the temporary folder $2 of the run named $1,
# unless the run left it empty; removes it.
check_left_nothing() {
  local count
  count=$(find "$2" -mindepth 1 | wc -l)
  if [ "$count" -ne 0 ]; then
    echo "the $1 left $count files and folders in the temporary folder $2:" >&2
    (cd "$2" && find . -mindepth 1 -maxdepth 2 | sort | head -n 40) >&2 || true
  fi
  rm -rf "$2" || echo "cannot remove $2" >&2
  [ "$count" -eq 0 ]
}

# ctest in the tree $1 with the further arguments, then the check of its
# temporary folder; a failing ctest fails the script after the check.
ctest_leaving_nothing() {
  local tree=$1 folder status=0
  shift
  folder=$(fresh_temporary_folder "$tree")
  TMPDIR=$folder ctest --test-dir "$tree" "$@" || status=$?
  check_left_nothing "$tree tests" "$folder"
  return "$status"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest_leaving_nothing build -j"$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVEL_BUILD_BENCH=OFF -DORVEL_BUILD_SLOW_TESTS=OFF \
  -DORVEL_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest_leaving_nothing build-asan -j"$jobs" --output-on-failure -LE slow

# The fuzz targets run for their time, one after another, while the TSan tree
# builds and runs its tests; their report follows.
fuzzing=""
if [ -d tests/fuzz ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DORVEL_BUILD_BENCH=OFF \
    -DORVEL_FUZZ=ON -DORVEL_SANITIZE=address,undefined >/dev/null
  cmake --build build-fuzz -j"$jobs" --target orvel_fuzz_targets
  fuzz_folder=$(fresh_temporary_folder fuzzing)
  (
    # What a target finds (crash-*, leak-*) goes beside its corpus.
    for target in build-fuzz/tests/fuzz/fuzz_*; do
      [ -x "$target" ] || continue
      name=$(basename "$target")
      mkdir -p "build-fuzz/corpus-$name" "build-fuzz/artifacts-$name"
      echo "fuzzing $name for ${FUZZ_SECONDS:-60} s"
      TMPDIR=$fuzz_folder "$target" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts-$name/" "build-fuzz/corpus-$name" tests/fuzz/seeds-$name 2>&1 |
        tail -n 12
    done
  ) >build-fuzz/fuzzing.log 2>&1 &
  fuzzing=$!
  echo "fuzzing in the background: build-fuzz/fuzzing.log"
fi

if grep -q 'LABELS.*end-to-end' -r tests 2>/dev/null; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_BUILD_BENCH=OFF \
    -DORVEL_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j"$jobs" --target orvel_tests_end-to-end
  TSAN_OPTIONS=halt_on_error=1 ctest_leaving_nothing build-tsan -j"$jobs" --output-on-failure -L end-to-end
fi

if [ -n "$fuzzing" ]; then
  status=0
  wait "$fuzzing" || status=$?
  cat build-fuzz/fuzzing.log
  if [ "$status" -ne 0 ]; then
    echo "a fuzz target failed" >&2
    exit "$status"
  fi
  check_left_nothing fuzzing "$fuzz_folder"
fi
echo "all tests passed"
