#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (clang, Debug,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test,
# fuzz smoke included; then builds the thread tests with ThreadSanitizer
# and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWJ_WERROR=ON)

# A tree is configured only when it is new or holds other options (see
# configure-tree.sh): a configure makes CTest list every program's tests again.
echo "== build: address,undefined"
scripts/configure-tree.sh build/test "${common[@]}" -DWJ_SANITIZE=address,undefined
cmake --build build/test -j "$jobs"
echo "== test: address,undefined (CTest first lists the tests of each program built anew, one line each)"
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600

echo "== build: thread"
scripts/configure-tree.sh build/tsan "${common[@]}" -DWJ_SANITIZE=thread -DWJ_BUILD_FUZZ=OFF -DWJ_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
echo "== test: thread (CTest first lists the tests of each program built anew, one line each)"
# ThreadSanitizer of this clang wants the classic address-space layout where
# the kernel randomises more than it expects; use it when we may.
norand=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  "${norand[@]}" ctest --test-dir build/tsan -L tsan --output-on-failure -j "$jobs" --timeout 600
echo "== all tests passed"
