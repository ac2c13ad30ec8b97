#!/usr/bin/env bash
# Signs a release of the program and prints its update feed:
#   tools/sign_release.sh PROGRAM SECRET-KEY URL [VERSION] > latest.json
# PROGRAM is the built `tavik`; URL is where it will be served. The version
# defaults to the project's (CMakeLists.txt). The signature's trusted comment
# carries the version and platform, which the updater reads and checks
# against the feed: they are signed with the program, the feed is not.
# Needs minisign; it asks for the key's password unless the key has none.
set -euo pipefail
[ $# -ge 3 ] && [ $# -le 4 ] || { echo "usage: $0 PROGRAM SECRET-KEY URL [VERSION]" >&2; exit 2; }
program=$1 key=$2 url=$3
root=$(cd "$(dirname "$0")/.." && pwd)
version=${4:-$(sed -n 's/^project(tavik VERSION \([^ ]*\) .*/\1/p' "$root/CMakeLists.txt")}
platform=linux-x86_64
[ -n "$version" ] || { echo "$0: no version given or found" >&2; exit 2; }
# The updater installs only an x86-64 ELF program; refuse anything else here already.
[ "$(head -c 4 "$program" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || { echo "$0: $program is not an ELF program" >&2; exit 1; }
comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s\tplatform:%s' "$(date +%s)" "$(basename "$program")" "$version" "$platform")
minisign -S -q ${TAVIK_SIGN_NO_PASSWORD:+-W} -s "$key" -m "$program" -x "$program.minisig" -t "$comment"
signature=$(base64 -w0 "$program.minisig")
printf '{"version":"%s","notes":"%s","pub_date":"%s","platforms":{"%s":{"url":"%s","signature":"%s"}}}\n' \
  "$version" "" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$platform" "$url" "$signature"
