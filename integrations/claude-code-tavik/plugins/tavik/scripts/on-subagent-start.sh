#!/usr/bin/env bash
# A sub-agent started.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "subagent-start|$(hook_common_fields)|$(tavik_field tool "$(hook_first agent_type subagent_type)" 60)"
exit 0
