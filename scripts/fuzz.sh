#!/usr/bin/env bash
# Fuzzes the sound-file readers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time (CI runs it through
# `make fuzz`): the program's own reader (fuzz_reader) and the Ogg Speex
# reader (fuzz_ogg_speex), side by side. Fails on any crash, leak, hang or
# runaway memory; the input that failed is copied into the target's
# regression folder (fuzz/regression/, fuzz/ogg_regression/), which the unit
# tests replay.
#   scripts/fuzz.sh [builddir]        (default build-fuzz; FUZZ_SECONDS=60)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
flags=(-std=c++20 -g -O1 -Wall -Wextra -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$here/src")

# The readers' units and a stand-in for the library's alert box; libspeex,
# libogg, libsndfile, libsoxr and the library itself come from the system.
mkdir -p "$build/generated/platform"
# The version header that CMake makes, made here from the same line.
version=$(sed -n 's/^project(quorblet VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
sed "s/@PROJECT_VERSION@/$version/" "$here/src/platform/version.h.in" > "$build/generated/platform/version.h"
flags+=(-I"$build/generated")
clang++-14 "${flags[@]}" "$here/src/sound/sndhelp.cpp" "$here/src/sound/safe_save.cpp" "$here/src/sound/tell.cpp" \
  "$here/fuzz/fuzz_reader.cpp" "$here/fuzz/alert_stub.cpp" \
  $(pkg-config --cflags --libs allegro speex) -lm -o "$build/fuzz_reader" & reader=$!
clang++-14 "${flags[@]}" "$here/src/sound/sound_read.cpp" "$here/src/sound/resample.cpp" "$here/src/sound/ogg_speex.cpp" "$here/src/sound/sndfile_formats.cpp" \
  "$here/src/sound/soundfile.cpp" "$here/src/sound/marker_files.cpp" "$here/src/sound/sndhelp.cpp" "$here/src/sound/safe_save.cpp" "$here/src/sound/tell.cpp" \
  "$here/fuzz/fuzz_ogg_speex.cpp" "$here/fuzz/alert_stub.cpp" \
  $(pkg-config --cflags --libs allegro speex ogg sndfile soxr libxxhash) -lm -o "$build/fuzz_ogg_speex" & ogg=$!
clang++-14 "${flags[@]}" "$here/src/sound/marker_files.cpp" "$here/src/sound/sound_read.cpp" "$here/src/sound/safe_save.cpp" \
  "$here/fuzz/fuzz_wav_cues.cpp" -o "$build/fuzz_wav_cues" & cues=$!
wait $reader
wait $ogg
wait $cues

# Runs one target for the time given, from its seeds and regression inputs;
# new inputs collect in the build folder, the committed corpora are read
# only. libspeex's complaints about corrupt frames are noise here.
run() {
  local name=$1 seeds=$2 regression=$3
  mkdir -p "$build/$name.d/corpus" "$build/$name.d/artifacts"
  rm -f "$build/$name.d"/artifacts/*
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions="$here/tests/sanitizers/lsan.supp" \
    "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -detect_leaks=1 -print_final_stats=1 -artifact_prefix="$build/$name.d/artifacts/" \
    "$build/$name.d/corpus" "$here/fuzz/$seeds" "$here/fuzz/$regression" 2>&1 |
    grep -v '^notification: ' | sed "s/^/$name: /"
  local status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    for f in "$build/$name.d"/artifacts/*; do
      [ -f "$f" ] || continue
      cp "$f" "$here/fuzz/$regression/"
      echo "fuzz: failing input kept as fuzz/$regression/$(basename "$f"); commit it" >&2
    done
    echo "fuzz: $name failed (libFuzzer status $status)" >&2
    return 1
  fi
}

run fuzz_reader seeds regression & reader=$!
run fuzz_ogg_speex ogg_seeds ogg_regression & ogg=$!
run fuzz_wav_cues wav_cue_seeds wav_cue_regression & cues=$!
failed=0
wait $reader || failed=1
wait $ogg || failed=1
wait $cues || failed=1
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: no failure in ${seconds} s"
