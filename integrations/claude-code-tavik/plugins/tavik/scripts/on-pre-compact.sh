#!/usr/bin/env bash
# The conversation is being compacted.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "working|$(hook_common_fields)|phase=compact"
exit 0
