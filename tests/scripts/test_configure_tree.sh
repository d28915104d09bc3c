#!/usr/bin/env bash
# The test command's configure step: a tree is configured when it is new,
# when its last configure did not finish, or when its cache holds another
# value for an option given; a tree that holds them all is left alone. A
# stand-in cmake on the path records each configure; the trees are a cache
# file and the generator's file.
# Usage: test_configure_tree.sh SCRIPT
set -euo pipefail
script=${1:?usage: test_configure_tree.sh SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat > "$work/bin/cmake" <<'EOF'
#!/bin/sh
echo "$*" >> "$CONFIGURED"
echo "-- a check of the stand-in cmake"
EOF
printf '#!/bin/sh\n' > "$work/bin/wjcc"
chmod +x "$work/bin/cmake" "$work/bin/wjcc"
export PATH="$work/bin:$PATH" CONFIGURED="$work/configured"

options=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=wjcc -DWJ_WERROR=ON -DWJ_SANITIZE=thread)
cache_of_options() {
  printf '%s\n' 'CMAKE_BUILD_TYPE:STRING=Debug' "CMAKE_C_COMPILER:STRING=$work/bin/wjcc" \
    'WJ_WERROR:BOOL=ON' 'WJ_SANITIZE:STRING=thread' 'CMAKE_GENERATOR:INTERNAL=Ninja'
}

# name | cache lines changed from the options' (sed script, or "none" for
# no cache) | generator's file | configured
cases=(
  "new tree|none|no|yes"
  "tree holding the options|s/^//|yes|no"
  "last configure unfinished|s/^//|no|yes"
  "other sanitizer|s/=thread$/=address,undefined/|yes|yes"
  "other compiler|s#$work/bin/wjcc#/usr/bin/cc#|yes|yes"
  "other generator|s/=Ninja$/=Unix Makefiles/|yes|yes"
  "option never set|/^WJ_WERROR/d|yes|yes"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name edit generated want <<<"$c"
  tree="$work/tree"
  rm -rf "$tree" "$CONFIGURED"
  mkdir -p "$tree"
  if [ "$edit" != none ]; then cache_of_options | sed "$edit" > "$tree/CMakeCache.txt"; fi
  if [ "$generated" = yes ]; then : > "$tree/build.ninja"; fi
  "$script" "$tree" "${options[@]}"
  got=no
  if [ -s "$CONFIGURED" ]; then got=yes; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name: configured $got, want $want"
    failed=1
  fi
done
# A configure gets the source folder and the options as they were given, and
# what CMake says while it checks reaches the terminal.
rm -rf "$work/tree" "$CONFIGURED"
said=$("$script" "$work/tree" "${options[@]}")
if ! grep -q -- '-- a check of the stand-in cmake' <<<"$said"; then
  echo "FAIL: CMake's lines did not reach the terminal: $said"
  failed=1
fi
want="-S $(cd "$(dirname "$script")/.." && pwd) -B $work/tree ${options[*]}"
if [ "$(cat "$CONFIGURED")" != "$want" ]; then
  echo "FAIL: configured with: $(cat "$CONFIGURED"), want: $want"
  failed=1
fi
exit $failed
