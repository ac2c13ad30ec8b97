#!/usr/bin/env bash
# The agent wants the user's attention: a permission prompt, or waiting for a reply.
. "$(dirname "${BASH_SOURCE[0]}")/read-session.sh" "$@" 2>/dev/null
type="$(hook_first notification_type type)"
message="$(hook_first message title)"
case "$type $message" in
  *permission*|*Permission*|*approve*|*approval*) reason=permission ;;
  *) reason=reply ;;
esac
tavik_emit "awaiting|reason=$reason|$(hook_common_fields)"
exit 0
