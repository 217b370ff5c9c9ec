#!/usr/bin/env bash
# What `make run` does:
#   scripts/run.sh <builddir>
# With a reachable X display, starts the program there with the machine's
# own sound (ALSA's default device). Without one (a server, CI), starts a
# private virtual desktop (Xvfb and a PulseAudio server of its own), runs a
# short scripted tour of the program, saves a screenshot of each step under
# <builddir>/tour/ and prints where they are.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
program="$build/quorblet"

if [ ! -x "$program" ]; then
  echo "run: $program is not built" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program"
fi

echo "run: no display${DISPLAY:+ at $DISPLAY}; touring the program on a virtual desktop instead"
cd "$here/tests/e2e"
QUORBLET="$program" QUORBLET_BUILD="$build" QUORBLET_TOOLS="$build/tests" \
  exec python3 tour.py "$build/tour"
