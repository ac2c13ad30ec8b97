#!/usr/bin/env bash
# A session of the agent started (or ended): nothing is running yet.
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" 2>/dev/null
signal="idle|$(hook_common_fields)"
[ "$HOOK_KIND" = grok ] && title="$("$TAVIK_HOOK_DIR/read-grok-title.sh" <<<"$HOOK_INPUT" 2>/dev/null)"
[ -n "${title:-}" ] && signal="$signal|$(tavik_field title "$title" 80)"
tavik_emit "$signal"
exit 0
