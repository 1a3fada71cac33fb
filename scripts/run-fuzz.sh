#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each one for
# FUZZ_SECONDS from its seeds in tests/fuzz/corpus/<target>/. Inputs it
# finds stay in the build folder; a crash fails the run and keeps the input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$jobs" --target fuzz_all

status=0
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  found="$build/fuzz/corpus/$name"
  log="$build/fuzz/$name.log"
  mkdir -p "$found"
  echo "fuzz_$name: ${seconds} s"
  extra=()
  # The stream server's connection threads outlive each input, so the check
  # for leaks after an input can catch their records in flight; the server's
  # memory is checked at exit by the sanitized test suites instead.
  if [ "$name" = tcp_message ]; then extra=(-detect_leaks=0); fi
  if ! "$build/fuzz/fuzz_$name" "${extra[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/$name-" "$found" "$seeds" >"$log" 2>&1; then
    echo "fuzz_$name failed; its input is kept as $build/fuzz/$name-*" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
