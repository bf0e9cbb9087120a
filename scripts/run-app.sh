#!/usr/bin/env bash
# Starts the application inside its own network namespace; without a display, on a virtual one.
set -euo pipefail
app=${1:?usage: run-app.sh PATH_TO_APP}
here=$(cd "$(dirname "$0")" && pwd)
shift
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
  exec "$here/netns.sh" "$app" "$@"
fi
exec "$here/netns.sh" xvfb-run -a -s "-screen 0 1280x900x24" "$app" "$@"
