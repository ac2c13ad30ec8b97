#!/usr/bin/env bash
# A tool has run.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "working|$(hook_common_fields)|phase=post|$(tavik_field tool "$(hook_field tool_name)" 60)"
exit 0
