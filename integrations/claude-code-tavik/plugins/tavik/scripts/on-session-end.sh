#!/usr/bin/env bash
# The Claude Code session ended.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "idle|$(hook_common_fields)"
exit 0
