#!/usr/bin/env bash
# Sends one agent signal to the Tavik session this hook runs in.
#
#   emit.sh 'working|goal=fix the tests'     (or source it and call tavik_emit)
#
# The signal goes to Tavik's agent socket (TAVIK_AGENT_PORT) as
# "<TAVIK_AGENT_TOKEN>\n<TAVIK_SESSION_ID>;<signal>"; without a socket it is
# printed to the terminal as an OSC 777 sequence. Outside a Tavik terminal nothing happens.
# Never fails and never waits more than about a second.

# Removes from a value what would split it into other fields or end the
# escape sequence: "|", the ASCII field separators and every control character.
tavik_clean() {
  local v="$1"
  v="${v//|/ }"
  v="${v//[$'\x01'-$'\x1f'$'\x7f']/ }"
  printf '%s' "$v"
}

# A field "key=value" with a cleaned value, cut to at most $3 characters (default 200).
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
  # In-band fallback: the terminal itself, not the agent's captured output.
  { printf '\033]777;notify;tavik://agent;%s\007' "$signal" >/dev/tty; } 2>/dev/null
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  tavik_emit "${1:-}"
  exit 0
fi
