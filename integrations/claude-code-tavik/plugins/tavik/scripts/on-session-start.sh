#!/usr/bin/env bash
# A Claude Code session started or resumed: nothing runs yet.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "idle|$(hook_common_fields)"
exit 0
