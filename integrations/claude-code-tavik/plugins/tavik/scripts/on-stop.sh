#!/usr/bin/env bash
# Claude Code finished its turn.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
signal="done|$(hook_common_fields)"
[ "$(hook_field stop_reason)" = interrupted ] && signal="$signal|interrupted=true"
tavik_emit "$signal"
exit 0
