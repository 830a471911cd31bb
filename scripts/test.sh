#!/usr/bin/env bash
# Installs what is needed, builds the project and runs the whole test suite twice, a normal
# build and an AddressSanitizer + UndefinedBehaviorSanitizer build, then the suites where
# threads meet under ThreadSanitizer and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
ctest --test-dir build --output-on-failure -j"$JOBS"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNUVA_SANITIZE=ON -DNUVA_BUILD_BENCH=OFF
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/support/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS"

# The stand-in engine, the engine wrapper and both plug-ins, where the audio thread and the
# main thread meet, under ThreadSanitizer. Any report fails its test (the runtime's exit code).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVA_TSAN=ON -DNUVA_BUILD_BENCH=OFF \
  -DNUVA_TEST_FOLDERS="standin;wrapper;clap;vst3"
cmake --build build-tsan -j"$JOBS" --target test_standin test_wrapper test_clap test_vst3
TSAN_OPTIONS=second_deadlock_stack=1:history_size=4 \
  ctest --test-dir build-tsan --output-on-failure -j"$JOBS"

# Every outside-data parser under libFuzzer for a short while.
JOBS="$JOBS" bash fuzz/run.sh 30
