#!/usr/bin/env bash
# A shared library exports exactly the C names of its interface (C++ names,
# which start with an underscore, are not listed).
set -euo pipefail
lib=$1
want=$2
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_' | sort)
if ! diff <(echo "$got") <(sort "$want"); then
  echo "exports of $lib differ from $want" >&2
  exit 1
fi
echo "$(echo "$got" | wc -l) names, as expected"
