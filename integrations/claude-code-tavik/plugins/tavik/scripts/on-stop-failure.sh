#!/usr/bin/env bash
# The turn ended in an error.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
signal="failed|$(hook_common_fields)"
error="$(hook_first error message)"
[ -n "$error" ] && signal="$signal|$(tavik_field error "$error")"
tavik_emit "$signal"
exit 0
