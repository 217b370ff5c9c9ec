#!/usr/bin/env bash
# Fuzzes the sound-file reader with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time (CI runs it through
# `make fuzz`). Fails on any crash, leak, hang or runaway memory; the input
# that failed is copied into fuzz/regression/, which the unit tests replay.
#   scripts/fuzz.sh [builddir]        (default build-fuzz; FUZZ_SECONDS=60)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
mkdir -p "$build/corpus" "$build/artifacts"
rm -f "$build"/artifacts/*

# The reader's unit and a stand-in for the library's alert box; libspeex and
# the library itself come from the system.
clang++-14 -std=c++20 -g -O1 -Wall -Wextra -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/src" "$here/src/sndhelp.cpp" "$here/src/safe_save.cpp" "$here/fuzz/fuzz_reader.cpp" "$here/fuzz/alert_stub.cpp" \
  $(pkg-config --cflags --libs allegro speex) -lm -o "$build/fuzz_reader"

# New inputs collect in the build folder; the committed corpora are read only.
# libspeex's complaints about corrupt frames are noise here.
set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  "$build/fuzz_reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$here/fuzz/seeds" "$here/fuzz/regression" 2>&1 |
  grep -v '^notification: '
status=${PIPESTATUS[0]}
set -e

if [ "$status" -ne 0 ]; then
  for f in "$build"/artifacts/*; do
    [ -f "$f" ] || continue
    cp "$f" "$here/fuzz/regression/"
    echo "fuzz: failing input kept as fuzz/regression/$(basename "$f"); commit it" >&2
  done
  echo "fuzz: the reader failed (libFuzzer status $status)" >&2
  exit 1
fi
echo "fuzz: no failure in ${seconds} s"
