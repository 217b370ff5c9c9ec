#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quorblet
# need. Does nothing when every package is present already.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  liballegro4-dev libspeex-dev libasound2-dev libasound2-plugins
  libgtest-dev
  clang libclang-rt-14-dev
  pulseaudio pulseaudio-utils xvfb xdotool imagemagick x11-utils libx11-dev
  libsndfile1-dev libsoxr-dev libogg-dev libsonic-dev libxxhash-dev libebur128-dev libspeexdsp-dev
  espeak-ng sox libsox-fmt-base speex python3 valgrind strace alsa-utils
  librsvg2-bin desktop-file-utils appstream groff lintian man-db
  ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good opus-tools vorbis-tools mpg123 lame
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
