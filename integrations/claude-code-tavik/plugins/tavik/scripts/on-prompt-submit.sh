#!/usr/bin/env bash
# The user sent a prompt: a turn begins, with the prompt as its goal.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
goal="$("$TAVIK_PLUGIN_SCRIPTS/distill-goal.sh" "$(hook_field prompt)")"
tavik_emit "working|$(hook_common_fields)|$(tavik_field goal "$goal" 120)"
exit 0
