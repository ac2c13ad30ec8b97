#!/usr/bin/env bash
# Claude Code asks the user to allow a tool.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "awaiting|reason=permission|$(hook_common_fields)|$(tavik_field tool "$(hook_field tool_name)" 60)"
exit 0
