#!/usr/bin/env bash
# Sourced by every hook of the plug-in: reads the hook input Claude Code gives
# on standard input and sends signals to the Tavik session (agent socket, else
# OSC 777 on the terminal). Outside Tavik nothing is sent. Never fails.

TAVIK_PLUGIN_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" 2>/dev/null && pwd)"

tavik_clean() {
  local v="$1"
  v="${v//|/ }"
  v="${v//[$'\x01'-$'\x1f'$'\x7f']/ }"
  printf '%s' "$v"
}

tavik_field() {
  local v
  v="$(tavik_clean "$2")"
  v="${v:0:${3:-200}}"
  printf '%s=%s' "$1" "$v"
}

tavik_emit() {
  local signal="$1"
  [ -n "${TAVIK_SESSION_ID:-}" ] || return 0
  local sid
  sid="$(tavik_clean "$TAVIK_SESSION_ID")"
  sid="${sid//;/}"
  if [ -n "${TAVIK_AGENT_PORT:-}" ] && [[ "$TAVIK_AGENT_PORT" =~ ^[0-9]+$ ]]; then
    # With the run's token the message may be sent and the socket closed at
    # once; without it Tavik can only check who sent it while the socket is
    # open, so the sender waits for Tavik's half close.
    local message="$sid;$signal" wait=1
    if [[ "${TAVIK_AGENT_TOKEN:-}" =~ ^[0-9a-f]{32}$ ]]; then
      message="$TAVIK_AGENT_TOKEN"$'\n'"$message"
      wait=
    fi
    if command -v timeout >/dev/null 2>&1; then
      timeout 1 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "%s" "$2" >&3 && { [ -z "$3" ] || read -r -t 0.8 -u 3 _; true; }' _ \
        "$TAVIK_AGENT_PORT" "$message" "$wait" 2>/dev/null && return 0
    else
      (exec 3<>"/dev/tcp/127.0.0.1/$TAVIK_AGENT_PORT" && printf '%s' "$message" >&3 && { [ -z "$wait" ] || read -r -t 0.8 -u 3 _; true; }) 2>/dev/null && return 0
    fi
  fi
  { printf '\033]777;notify;tavik://agent;%s\007' "$signal" >/dev/tty; } 2>/dev/null
  return 0
}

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

hook_field() {
  local re="\"$1\"[[:space:]]*:[[:space:]]*\"(([^\"\\\\]|\\\\.)*)\""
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

HOOK_SESSION="$(hook_field session_id)"

hook_common_fields() {
  local out="kind=claude"
  [ -n "$HOOK_SESSION" ] && out="$out|$(tavik_field session "$HOOK_SESSION" 120)"
  local title
  title="$("$TAVIK_PLUGIN_SCRIPTS/read-ai-title.sh" "$(hook_field transcript_path)" 2>/dev/null)"
  [ -n "$title" ] && out="$out|$(tavik_field title "$title" 80)"
  printf '%s' "$out"
}
