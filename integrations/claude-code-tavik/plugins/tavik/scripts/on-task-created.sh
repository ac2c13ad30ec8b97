#!/usr/bin/env bash
# A task was added to the plan.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
tavik_emit "working|$(hook_common_fields)|tool=Task|$(tavik_field target "$(hook_first subject title description)")"
exit 0
