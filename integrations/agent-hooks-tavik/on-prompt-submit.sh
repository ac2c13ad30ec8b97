#!/usr/bin/env bash
# The user sent a prompt: a turn begins, with the prompt as its goal.
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" 2>/dev/null
goal="$(hook_goal "$(hook_first prompt user_prompt message)")"
signal="working|$(hook_common_fields)|$(tavik_field goal "$goal" 120)"
if [ "$HOOK_KIND" = grok ]; then
  title="$("$TAVIK_HOOK_DIR/read-grok-title.sh" <<<"$HOOK_INPUT" 2>/dev/null)"
  [ -n "$title" ] && signal="$signal|$(tavik_field title "$title" 80)"
fi
tavik_emit "$signal"
exit 0
