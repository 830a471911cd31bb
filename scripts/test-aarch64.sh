#!/usr/bin/env bash
# Developer check, not part of scripts/test.sh: cross-builds the platform library and the
# emulator with their tests for 64-bit ARM and runs the tests under qemu user-mode
# emulation, so that results differing between x86_64 and AArch64 show up here.
# Sets up the toolchain first (Debian's cross compiler, qemu-user, arm64 multiarch
# libraries). Front-ends and benchmarks are left out: speed figures mean nothing under
# emulation.
#   scripts/test-aarch64.sh     BUILD_DIR (default build-aarch64), JOBS (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-aarch64}"
jobs="${JOBS:-4}"

# ---- toolchain ------------------------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "adding the arm64 package architecture"
  if [ "$(id -u)" -ne 0 ]; then sudo dpkg --add-architecture arm64; else dpkg --add-architecture arm64; fi
fi
bash scripts/install-deps.sh ccache g++-aarch64-linux-gnu qemu-user \
  libc6-dev:arm64 libstdc++6:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libspeexdsp-dev:arm64

# ---- build ----------------------------------------------------------------------------
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVA_CORE_ONLY=ON -DNUVA_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$build" -j"$jobs"

# ---- tests under qemu (the toolchain file makes ctest run them through it) --------------
report="$(realpath -m "$build")/aarch64-tests.xml"
rm -f "$report"
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-junit "$report" || status=$?

# The counts are attributes of the report's <testsuite> element.
count() {
  sed -n '/<testsuite /,/>/p' "$report" | grep -o "[[:space:]]$1=\"[0-9]*\"" | head -n1 | grep -o '[0-9][0-9]*'
}
if [ -f "$report" ]; then
  total=$(count tests); failed=$(count failures); skipped=$(count skipped); disabled=$(count disabled)
  passed=$((total - failed - skipped - disabled))
  echo
  echo "AArch64 under $(basename "$(command -v qemu-aarch64 || command -v qemu-aarch64-static)"):" \
       "$passed passed, $failed failed, $((skipped + disabled)) skipped"
  if [ $((skipped + disabled)) -ne 0 ]; then
    echo "reasons given for skipping:"
    grep -A1 ': Skipped$' "$report" | grep -v -e ': Skipped$' -e '^--$' | sort | uniq -c
  fi
  if [ "$failed" -ne 0 ]; then
    status=1
  fi
else
  echo "AArch64 tests did not run (no report from ctest)"
  status=1
fi
exit "$status"
