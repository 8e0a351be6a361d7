#!/usr/bin/env bash
# Starts Kesta: the desktop window when a display is available, else browser mode.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec build/kesta "$@"
fi
exec build/kesta --serve "$@"
