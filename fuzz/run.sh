#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder and runs each one for the
# given number of seconds (default 30) over the seeds that seeds/<name>.sh writes. Fails
# when a target crashes, hangs or a sanitizer reports; the input that did it is kept in
# <build>/artifacts/.
#   fuzz/run.sh [seconds] [name...]     names as in fuzz_<name>.cpp; all when none given
# FUZZ_BUILD_DIR picks the build folder (default build-fuzz at the top of the tree) and
# JOBS the build's parallelism (default 2).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-30}"
shift $(( $# > 0 ? 1 : 0 ))
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"${JOBS:-2}"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in "$here"/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    names+=("${name#fuzz_}")
  done
fi

mkdir -p "$build/artifacts"
for name in "${names[@]}"; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  if [ -f "$here/seeds/$name.sh" ]; then
    bash "$here/seeds/$name.sh" "$corpus"
  fi
done

# The targets run side by side, at most one per core, each logging to its own file.
run_one() {
  local name="$1"
  # Standard output is closed: some code under test reports malformed input there.
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build/fuzz_$name" -max_total_time="$seconds" -timeout=25 -close_fd_mask=1 \
      -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" > "$build/fuzz_$name.log" 2>&1
}
slots="${FUZZ_PARALLEL:-$(nproc)}"
declare -A pids=()
failed=()
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do sleep 1; done
  echo "== fuzz_$name for ${seconds}s"
  run_one "$name" &
  pids[$name]=$!
done
for name in "${names[@]}"; do
  if ! wait "${pids[$name]}"; then
    failed+=("$name")
    echo "== fuzz_$name FAILED:"
    tail -n 60 "$build/fuzz_$name.log"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "== fuzz targets failed: ${failed[*]}"
  exit 1
fi
echo "== all fuzz targets ran clean"
