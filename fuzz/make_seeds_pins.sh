#!/usr/bin/env bash
# Seeds of the pin key's target: two host texts a line apart, in the forms
# a user, a device or a resolver gives them: IPv4 in the forms of inet_aton,
# IPv6 with and without zones (numeric and by interface name), IPv4-mapped,
# the unspecified address of either family, between brackets, link-local
# and multicast scopes, names with and without a final dot, names that read
# as an address once their dot goes, and whole pin names of every form.
# Usage: make_seeds_pins.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
out=$3/pins
mkdir -p "$out"
n=0
seed() {
  n=$((n + 1))
  printf '%s\n%s' "$1" "$2" > "$out/pair-$n"
}
seed '127.0.0.1' '0x7f.1'
seed '2130706433' '0177.0.0.01'
seed '127.0.0.1.' '127.0.0.1'
seed '127.0.0.' '127.0.0'
seed '::1' '::1%1'
seed '0:0:0:0:0:0:0:1%7' '::1%99'
seed '::1%0' '[::1%4294967295]'
seed 'fe80::1%lo' 'fe80::1%1'
seed 'FE80:0::0001%2' 'fe80::1%LO'
seed 'febf::1%1' 'fec0::1%1'
seed 'ff02::1%1' 'ff12::1%2'
seed 'ff01::1%1' 'ff05::1%1'
seed '::ffff:127.0.0.1%3' '[::FFFF:7f00:1]'
seed '0.0.0.0' '127.0.0.1'
seed '::ffff:0.0.0.0' '0'
seed '::' '[::1]'
seed '0:0::0%1' '0x0'
seed 'cam.local.' 'CAM.Local'
seed 'cam.local..' '.'
seed '[::1].' '0123'
printf 'srp:addr:0x7f.1.:0443' > "$out/srp-name"
printf 'ca:id:MyCam.test.:08001' > "$out/ca-id-name"
printf 'id:0123' > "$out/id-name"
printf 'srp:id:83' > "$out/srp-id-name"
