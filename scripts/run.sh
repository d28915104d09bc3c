#!/usr/bin/env bash
# Installs what is missing, builds WJPlayer and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWJ_BUILD_FUZZ=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

# The desktop player is not part of this build yet: show what is built and
# record a short demonstration file with the test kit.
echo "Built libraries and tools:"
find build/release -maxdepth 4 -type f \( -name '*.a' -o -name '*.so' -o -perm -u+x \) \
  -newer CMakeLists.txt -not -path '*/CMakeFiles/*' -printf '  %P\n' | sort
mkdir -p build/release/demo
tests/kit/make_media.sh build/release/demo/media
build/release/tests/kit/wj_make_record --video build/release/demo/media/h264.h264 --vcodec h264 \
  --audio build/release/demo/media/alaw.raw build/release/demo/demo.wf
