#!/usr/bin/env bash
# With "dark" stored, the window is dark from its first frame on (no light flash).
# The application quits cleanly from every page: started on a virtual display, it is taken to
# a page by clicking its sidebar entry (the click also leaves the entry focused), then closed
# by its window's close request or by SIGTERM. Every run must exit with status 0 and print no
# warning about the application object. Runs inside a network namespace of its own.
#
# usage: app_quit_e2e.sh <folder with pelu-transfer and libpelucore.so>
# Exit 77 (skipped) without Xvfb, xdotool or the built application.
set -euo pipefail

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
here=$(cd "$(dirname "$0")" && pwd)

if [ "${PELU_IN_NETNS:-}" != "1" ]; then
  exec "$here/../../scripts/netns.sh" "$0" "$@"
fi
for tool in Xvfb xdotool python3 import; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
if [ ! -x "$app" ] || [ ! -e "$bin/libpelucore.so" ]; then
  echo "skipped: no pelu-transfer with its transfer core in $bin"
  exit 77
fi

work=$(mktemp -d /tmp/pelu-quit-e2e.XXXXXX)
app_pid=""
pids=()
source "$here/e2e_lib.sh"
trap app_run_cleanup EXIT
fail() { app_run_fail "$@"; }

app_run_display 1280x900

# Sidebar entries, from the top: 8 (band) + 10 (gap) + 48 per entry, in window coordinates.
declare -A entry_y=([/home]=40 [/send]=88 [/receive]=136 [/me]=184)

# pixel WINDOW X Y: the colour of one pixel of the window, as ImageMagick names it.
pixel() {
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | sed -n 's/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p' | head -n 1
}

run_case() {
  local page=$1 how=$2 i wid status
  rm -rf "$work/home" && mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
  # The last run's console goes first: the background start truncates it only later.
  rm -f "$work/run.out" "$work/run.err"
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" "$app" >"$work/run.out" 2>"$work/run.err" &
  app_pid=$!
  # Generous: a loaded CI machine may take long to start the core.
  # Checks the console until the line appears (deadline 120 s) or the application ends.
  for ((i = 0; i < 480; i++)); do
    grep -qsF "runOrvoBootstrap END" "$work/run.out" && break
    kill -0 "$app_pid" 2>/dev/null || fail "$page/$how: the application ended during the start-up"
    sleep 0.25
  done
  grep -qsF "runOrvoBootstrap END" "$work/run.out" || fail "$page/$how: no \"runOrvoBootstrap END\" within 120 s"
  wait_until 120 "no window of the application" app_window
  xdotool mousemove --window "$wid" 60 "${entry_y[$page]}" click 1
  # The click has been handled once the entry shows its selection tint (a page background
  # pixel stays at the light background colour).
  for ((i = 0; i < 240; i++)); do
    [ "$(pixel "$wid" 20 "${entry_y[$page]}")" != "$(pixel "$wid" 600 400)" ] && break
    sleep 0.25
  done
  [ "$(pixel "$wid" 20 "${entry_y[$page]}")" != "$(pixel "$wid" 600 400)" ] || fail "$page/$how: entry not selected"
  case $how in
    close) python3 "$here/x11_close_window.py" "$wid" ;;
    term) kill -TERM "$app_pid" ;;
  esac
  # Returns as soon as the process ends.
  timeout 60 tail --pid="$app_pid" -f /dev/null || true
  kill -0 "$app_pid" 2>/dev/null && fail "$page/$how: still running 60 s after the quit"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "$page/$how: exit status $status"
  if grep -qiE "Must construct a Q(Gui)?Application|QGuiApplication first" "$work/run.out" "$work/run.err"; then
    fail "$page/$how: warning about the application object"
  fi
  echo "ok: $page, $how"
}

# dark_start: with the dark appearance stored, every look at the window from its first
# mapping on shows the dark page background, never the light one.
dark_start() {
  local i wid colour
  rm -rf "$work/home" && mkdir -p "$work/home/Documents" "$work/runtime" && chmod 700 "$work/runtime"
  echo '{"theme_preference": {"preference": "dark"}}' >"$work/home/Documents/pelu_state.json"
  # The last run's console goes first: the background start truncates it only later.
  rm -f "$work/run.out" "$work/run.err"
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" "$app" >"$work/run.out" 2>"$work/run.err" &
  app_pid=$!
  wait_until 120 "no window of the application" app_window
  for ((i = 0; i < 1200; i++)); do
    colour=$(pixel "$wid" 600 400)
    case $colour in
      "#FAFAFA" | "#FFFFFF") fail "dark start: a light frame ($colour)" ;;
    esac
    # Started, and the page drawn on the dark background.
    grep -qsF "runOrvoBootstrap END" "$work/run.out" && [ "$colour" = "#111114" ] && break
    sleep 0.1
  done
  [ "$colour" = "#111114" ] || fail "dark start: background $colour"
  kill -TERM "$app_pid"
  wait "$app_pid" || fail "dark start: exit status $?"
  app_pid=""
  echo "ok: dark from the first frame"
}

dark_start
for page in /home /send /receive /me; do
  for how in close term; do
    run_case "$page" "$how"
  done
done
