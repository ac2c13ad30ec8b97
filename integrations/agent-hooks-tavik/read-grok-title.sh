#!/usr/bin/env bash
# Prints a title for a Grok CLI session from the hook input on standard
# input: its own title when it gives one, else the prompt's first words.
HOOK_INPUT=""
[ -t 0 ] || IFS= read -r -d '' -t 1 HOOK_INPUT || true
. "$(dirname "${BASH_SOURCE[0]}")/emit.sh" 2>/dev/null
field() {
  local re="\"$1\"[[:space:]]*:[[:space:]]*\"(([^\"\\\\]|\\\\.)*)\""
  [[ "$HOOK_INPUT" =~ $re ]] && printf '%s' "${BASH_REMATCH[1]}"
}
title="$(field title)"
[ -z "$title" ] && title="$(field session_title)"
[ -z "$title" ] && title="$(field prompt)"
title="${title//\\n/ }"
title="$(tavik_clean "$title" | tr -s ' ')"
title="${title# }"
printf '%s' "${title:0:60}"
exit 0
