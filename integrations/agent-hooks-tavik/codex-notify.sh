#!/usr/bin/env bash
# Codex's notify program: called with one JSON argument when a turn completes.
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" </dev/null 2>/dev/null
TAVIK_AGENT_KIND="${TAVIK_AGENT_KIND:-codex}"
HOOK_KIND="$TAVIK_AGENT_KIND"
case "$(hook_field type)" in
  agent-turn-complete|"")
    summary="$(hook_goal "$(hook_first last-assistant-message last_assistant_message)")"
    signal="done|$(hook_common_fields)"
    [ -n "$summary" ] && signal="$signal|$(tavik_field summary "$summary" 120)"
    tavik_emit "$signal"
    ;;
esac
exit 0
