#!/usr/bin/env bash
# The agent finished its turn.
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" 2>/dev/null
summary="$(hook_goal "$(hook_first last_assistant_message last-assistant-message summary)")"
signal="done|$(hook_common_fields)"
[ -n "$summary" ] && signal="$signal|$(tavik_field summary "$summary" 120)"
tavik_emit "$signal"
exit 0
