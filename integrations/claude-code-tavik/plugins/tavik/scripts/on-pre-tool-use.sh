#!/usr/bin/env bash
# A tool is about to run.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
signal="working|$(hook_common_fields)|phase=pre|$(tavik_field tool "$(hook_field tool_name)" 60)"
cmd="$(hook_field command)"; target="$(hook_first file_path path url pattern)"
[ -n "$cmd" ] && signal="$signal|$(tavik_field cmd "$cmd")"
[ -n "$target" ] && signal="$signal|$(tavik_field target "$target")"
tavik_emit "$signal"
exit 0
