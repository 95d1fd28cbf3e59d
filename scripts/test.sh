#!/usr/bin/env bash
# Builds everything and runs every test: a release tree, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, the frame parser's
# fuzz target for a bounded time, and the end-to-end exports under
# ThreadSanitizer. The sanitizer trees build at -O1 with line tables
# (ORVEL_SANITIZE_CODE), each only what its tests run, and the fuzzing runs
# beside the TSan tree.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVEL_BUILD_BENCH=OFF -DORVEL_BUILD_SLOW_TESTS=OFF \
  -DORVEL_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure -LE slow

# The fuzz targets run for their time, one after another, while the TSan tree
# builds and runs its tests; their report follows.
fuzzing=""
if [ -d tests/fuzz ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DORVEL_BUILD_BENCH=OFF \
    -DORVEL_FUZZ=ON -DORVEL_SANITIZE=address,undefined >/dev/null
  cmake --build build-fuzz -j"$jobs" --target orvel_fuzz_targets
  (
    for target in build-fuzz/tests/fuzz/fuzz_*; do
      [ -x "$target" ] || continue
      name=$(basename "$target")
      mkdir -p "build-fuzz/corpus-$name"
      echo "fuzzing $name for ${FUZZ_SECONDS:-60} s"
      "$target" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        "build-fuzz/corpus-$name" tests/fuzz/seeds-$name 2>&1 | tail -n 12
    done
  ) >build-fuzz/fuzzing.log 2>&1 &
  fuzzing=$!
  echo "fuzzing in the background: build-fuzz/fuzzing.log"
fi

if grep -q 'LABELS.*end-to-end' -r tests 2>/dev/null; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_BUILD_BENCH=OFF \
    -DORVEL_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j"$jobs" --target orvel_tests_end-to-end
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j"$jobs" --output-on-failure -L end-to-end
fi

if [ -n "$fuzzing" ]; then
  status=0
  wait "$fuzzing" || status=$?
  cat build-fuzz/fuzzing.log
  if [ "$status" -ne 0 ]; then
    echo "a fuzz target failed" >&2
    exit "$status"
  fi
fi
echo "all tests passed"
