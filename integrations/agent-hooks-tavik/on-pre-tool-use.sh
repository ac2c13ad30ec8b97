#!/usr/bin/env bash
# A tool is about to run, has run, or has failed (TAVIK_HOOK_EVENT says which).
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" 2>/dev/null
case "${TAVIK_HOOK_EVENT:-pre_tool_use}" in
  post_tool_use) phase=post ;;
  post_tool_use_failure) phase=postfail ;;
  *) phase=pre ;;
esac
tool="$(hook_first tool_name toolName tool)"
cmd="$(hook_first command cmd)"
[ -z "$tool" ] && [ -n "$cmd" ] && tool=Shell
target="$(hook_first file_path path filePath url pattern)"
signal="working|$(hook_common_fields)|phase=$phase"
[ -n "$tool" ] && signal="$signal|$(tavik_field tool "$tool" 60)"
[ -n "$cmd" ] && signal="$signal|$(tavik_field cmd "$cmd" 200)"
[ -n "$target" ] && signal="$signal|$(tavik_field target "$target" 200)"
tavik_emit "$signal"
exit 0
