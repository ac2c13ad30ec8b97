#!/usr/bin/env bash
# Exit 0 when the hook runs inside a Tavik terminal (so signals have a pane to go to).
[ -n "${TAVIK_SESSION_ID:-}" ]
