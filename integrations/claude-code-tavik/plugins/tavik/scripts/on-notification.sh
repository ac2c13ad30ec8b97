#!/usr/bin/env bash
# Claude Code wants attention: a permission prompt, or waiting for a reply.
. "$(dirname "${BASH_SOURCE[0]}")/tavik-signal.sh" 2>/dev/null
"$TAVIK_PLUGIN_SCRIPTS/should-emit.sh" || exit 0
case "$(hook_field notification_type) $(hook_field message)" in
  *permission*) reason=permission ;;
  *) reason=reply ;;
esac
tavik_emit "awaiting|reason=$reason|$(hook_common_fields)"
exit 0
