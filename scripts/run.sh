#!/usr/bin/env bash
# Installs what is missing, builds WJPlayer and starts it. Files named on the
# command line are opened; with none, a short demonstration recording is.
# Without a display the player runs on a virtual one (said on the terminal).
# When a player runs already, the files go to it and this start ends (it says
# so).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
# Configured once; later builds configure again by themselves only when a
# build file changed.
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring the build in $build (the first start only; this takes a while)..."
  mkdir -p "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWJ_BUILD_FUZZ=OFF >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log" >&2
    exit 1
  }
fi
echo "Building WJPlayer (only what changed)..."
cmake --build "$build" -j "$(nproc)" --target WJPlayer wjplayer_demo

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=("$build/bin/demo/demo.wf")
  echo "No file named: opening the demonstration recording $build/bin/demo/demo.wf"
fi

xvfb_dir=""
if ! xdpyinfo >/dev/null 2>&1; then
  xvfb_dir=$(mktemp -d)
  # In a session of its own: Ctrl+C at the terminal reaches the player, which
  # closes as when its window is closed (a recording under way is completed
  # first) while its display is still there; the display ends after it.
  setsid tests/kit/xvfb.sh start "$xvfb_dir"
  export DISPLAY
  DISPLAY=$(cat "$xvfb_dir/xvfb.display")
  echo "No display here: WJPlayer runs on the virtual display $DISPLAY (Xvfb)."
  trap 'tests/kit/xvfb.sh stop "$xvfb_dir"; rm -rf "$xvfb_dir"' EXIT
fi

"$build/bin/WJPlayer" "${files[@]}"
