#!/usr/bin/env bash
# The agent's turn ended in an error (an API failure, a crash of the turn).
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" 2>/dev/null
error="$(hook_first error message reason)"
signal="failed|$(hook_common_fields)"
[ -n "$error" ] && signal="$signal|$(tavik_field error "$error" 200)"
tavik_emit "$signal"
exit 0
