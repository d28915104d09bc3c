#!/usr/bin/env bash
# Configures a build tree of this source folder with the options given, when
# it needs it: a tree that is new, whose last configure did not finish, or
# whose cache holds another value for one of the options (the generator
# included). A tree that holds them all is left alone: its build step
# configures it again by itself when a CMake file changed, while a configure
# made without need writes every test program's list file anew, so that
# CTest would list the tests of every program again at its next run.
# Usage: scripts/configure-tree.sh DIR [-G GENERATOR] [-DNAME[:TYPE]=VALUE]...
set -euo pipefail
dir=${1:?usage: configure-tree.sh DIR [CMAKE OPTIONS...]}
shift
src=$(cd "$(dirname "$0")/.." && pwd)

# The value the cache holds for NAME (empty when it holds none).
cached() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt" | head -n 1; }

up_to_date() {
  [ -f "$dir/CMakeCache.txt" ] || return 1
  local generator=''
  local args=("$@") i arg name value
  for ((i = 0; i < ${#args[@]}; i++)); do
    arg=${args[i]}
    case $arg in
      -G) generator=${args[i + 1]:-}; i=$((i + 1)) ;;
      -G*) generator=${arg#-G} ;;
    esac
  done
  # The generator's own file is written last: without it the last configure
  # did not finish.
  case ${generator:-$(cached CMAKE_GENERATOR)} in
    Ninja*) [ -f "$dir/build.ninja" ] || return 1 ;;
    *Makefiles) [ -f "$dir/Makefile" ] || return 1 ;;
  esac
  [ -z "$generator" ] || [ "$(cached CMAKE_GENERATOR)" = "$generator" ] || return 1
  for arg in "$@"; do
    case $arg in -D*=*) ;; *) continue ;; esac
    name=${arg#-D}
    value=${name#*=}
    name=${name%%=*}
    name=${name%%:*}
    case $name in
      # The cache holds the compiler found on the path.
      CMAKE_C_COMPILER | CMAKE_CXX_COMPILER) value=$(command -v "$value" || echo "$value") ;;
    esac
    [ "$(cached "$name")" = "$value" ] || return 1
  done
}

if up_to_date "$@"; then
  echo "$dir is configured with these options already"
else
  # CMake's own lines say what it checks while it does it: on a busy machine
  # the checks of the compilers and libraries take minutes.
  echo "Configuring $dir (CMake checks the compilers and every library)"
  cmake -S "$src" -B "$dir" "$@"
fi
