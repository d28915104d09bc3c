#!/usr/bin/env bash
# Installs every Debian 12 package WJPlayer needs to build, run and test.
# Packages already present are skipped; nothing is downloaded but Debian packages.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache clang llvm pkg-config git
  # Qt 5 widgets and its translations
  qtbase5-dev qtbase5-dev-tools qttranslations5-l10n
  # the X display Qt runs on (the player's requests to the window manager)
  libqt5x11extras5-dev
  # media
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libyuv-dev libpng-dev zlib1g-dev libspandsp-dev libopenjp2-7-dev
  # network library
  libboost1.81-dev libboost-url1.81-dev libboost-system1.81-dev libboost-date-time1.81-dev
  libssl-dev libjsoncpp-dev libinih-dev
  # sound, drawing and texts
  libpulse-dev pulseaudio pulseaudio-utils
  libx11-dev libegl-dev libgl-dev libgles-dev libglu1-mesa-dev libegl-mesa0 libgl1-mesa-dri
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # Chinese and Japanese texts of the player
  fonts-wqy-microhei
  # the player's "show in folder" opens the folder with xdg-open
  xdg-utils
  # tests, benchmarks and the virtual display
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils dbus-x11
  # a small window manager, for the one test of full screen under one
  openbox
  # keeps every core busy while the tests are tried on a loaded machine
  stress-ng
)

# One question to dpkg for all of them: it answers a line per package it
# knows and complains (on stderr, with a non-zero exit) about the others.
declare -A installed=()
while IFS=' ' read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
