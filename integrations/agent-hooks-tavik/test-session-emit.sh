#!/usr/bin/env bash
# Try the hook path by hand, from a Tavik terminal: the pane should show the
# agent working for two seconds, then done.
. "$(dirname "${BASH_SOURCE[0]}")/emit.sh"
if [ -z "${TAVIK_SESSION_ID:-}" ]; then
  echo "not inside a Tavik terminal (TAVIK_SESSION_ID is not set)" >&2
  exit 0
fi
echo "session $TAVIK_SESSION_ID, agent port ${TAVIK_AGENT_PORT:-none (OSC fallback)}"
tavik_emit "working|kind=test|title=Tavik hook test|goal=check the hook path"
sleep 2
tavik_emit "done|kind=test|summary=the hook path works"
exit 0
