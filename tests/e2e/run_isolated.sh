#!/bin/sh
# Runs the end-to-end tests in a network namespace of their own when the
# system allows it, so the probe port is never shared with another run.
if unshare -n true 2>/dev/null && command -v ip >/dev/null 2>&1; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
