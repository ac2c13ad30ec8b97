#!/usr/bin/env bash
# Prints how to continue this conversation in a new pane (used by /tavik:fork).
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" </dev/null 2>/dev/null
sid="${CLAUDE_SESSION_ID:-}"
if [ -n "$sid" ]; then
  printf 'Open a new Tavik pane in this folder and run:\n  claude --resume %s --fork-session\n' "$sid"
else
  printf 'Open a new Tavik pane in this folder and run:\n  claude --continue --fork-session\n'
fi
exit 0
