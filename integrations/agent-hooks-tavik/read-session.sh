#!/usr/bin/env bash
# Sourced by the hook scripts: reads what the agent hands the hook on standard
# input (a JSON object) and offers its fields. No JSON tool is required: the
# fields we need are plain strings, found by name wherever they stand.

TAVIK_HOOK_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" 2>/dev/null && pwd)"
. "$TAVIK_HOOK_DIR/emit.sh"

HOOK_INPUT=""
if [ ! -t 0 ]; then
  # Agents close standard input after writing; a second is plenty. Only the
  # head is kept (the fields we read come first; tool output can be huge),
  # and the rest is drained so the agent's write never fails.
  if command -v timeout >/dev/null 2>&1 && command -v head >/dev/null 2>&1; then
    HOOK_INPUT="$(timeout 1 head -c 65536 2>/dev/null)"
    timeout 1 cat >/dev/null 2>&1
  else
    IFS= read -r -d '' -t 1 HOOK_INPUT || true
  fi
fi
# Codex's notify program gets its JSON as the last argument instead.
if [ -z "$HOOK_INPUT" ] && [ "$#" -gt 0 ]; then
  HOOK_INPUT="${!#}"
fi

# The first string value of the key, JSON escapes undone (\n and \t become spaces).
hook_field() {
  local key="$1" re
  re="\"$key\"[[:space:]]*:[[:space:]]*\"(([^\"\\\\]|\\\\.)*)\""
  if [[ "$HOOK_INPUT" =~ $re ]]; then
    local v="${BASH_REMATCH[1]}"
    v="${v//\\n/ }"
    v="${v//\\t/ }"
    v="${v//\\r/ }"
    v="${v//\\\"/\"}"
    v="${v//\\\//\/}"
    v="${v//\\\\/\\}"
    printf '%s' "$v"
  fi
}

# The first of several keys that is present.
hook_first() {
  local k v
  for k in "$@"; do
    v="$(hook_field "$k")"
    if [ -n "$v" ]; then
      printf '%s' "$v"
      return 0
    fi
  done
}

HOOK_KIND="${TAVIK_AGENT_KIND:-agent}"
HOOK_SESSION="$(hook_first session_id sessionId conversation_id thread-id thread_id)"

# "kind=...|session=..." for every signal of this hook.
hook_common_fields() {
  local out
  out="$(tavik_field kind "$HOOK_KIND" 40)"
  [ -n "$HOOK_SESSION" ] && out="$out|$(tavik_field session "$HOOK_SESSION" 120)"
  printf '%s' "$out"
}

# A short goal from a prompt: one line, spaces collapsed, at most 120 characters.
hook_goal() {
  local g
  g="$(tavik_clean "$1")"
  g="$(printf '%s' "$g" | tr -s ' ')"
  g="${g# }"
  printf '%s' "${g:0:120}"
}
