#!/usr/bin/env bash
# Prints the title Claude Code gave the conversation: the last "summary"
# entry of the transcript file named by the argument, if any.
f="${1:-}"
[ -n "$f" ] && [ -f "$f" ] || exit 0
line="$(grep -a '"type":"summary"' "$f" 2>/dev/null | tail -n 1)"
re='"summary":"(([^"\\]|\\.)*)"'
if [[ "$line" =~ $re ]]; then
  t="${BASH_REMATCH[1]}"
  t="${t//\\\"/\"}"
  printf '%s' "${t:0:80}"
fi
exit 0
