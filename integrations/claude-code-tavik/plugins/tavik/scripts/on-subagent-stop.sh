#!/usr/bin/env bash
# A sub-agent finished.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "subagent-stop|$(hook_common_fields)"
exit 0
