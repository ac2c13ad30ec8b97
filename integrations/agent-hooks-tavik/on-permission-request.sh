#!/usr/bin/env bash
# The agent asks the user to allow something.
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" 2>/dev/null
tool="$(hook_first tool_name toolName)"
signal="awaiting|reason=permission|$(hook_common_fields)"
[ -n "$tool" ] && signal="$signal|$(tavik_field tool "$tool" 60)"
tavik_emit "$signal"
exit 0
