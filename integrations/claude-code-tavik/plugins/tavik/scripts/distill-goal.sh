#!/usr/bin/env bash
# Prints a short goal from a prompt (the argument): one line, spaces
# collapsed, slash-command arguments kept, at most 120 characters.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" </dev/null 2>/dev/null
g="$(tavik_clean "${1:-}" | tr -s ' ')"
g="${g# }"
printf '%s' "${g:0:120}"
