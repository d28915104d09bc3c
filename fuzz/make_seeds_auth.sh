#!/usr/bin/env bash
# Seeds of the HTTP authorisation: challenges of the kinds devices send.
# Usage: make_seeds_auth.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
out=$3/auth
mkdir -p "$out"
printf 'Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41"' > "$out/rfc2617"
printf 'Digest realm="http-auth@example.org", qop="auth", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", userhash=true, stale=FALSE' > "$out/rfc7616"
printf 'Digest realm="a\\"b", nonce=n; rest' > "$out/escaped"
printf 'Basic realm="WallyWorld", charset="UTF-8"' > "$out/basic"
