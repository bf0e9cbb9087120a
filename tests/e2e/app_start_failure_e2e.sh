#!/usr/bin/env bash
# The application started over an unreadable core database takes its start-up failure path: the
# failure lines with the core's reason on the console, the window open and empty (one colour,
# light and dark), the database file untouched; closing the window ends it with status 0. Started
# again over a sound database (the user has moved the broken one aside), it starts and draws its
# pages. On a virtual display inside a network namespace of its own. With PELU_E2E_SHOT_DIR set,
# the screenshots are kept there.
#
# usage: app_start_failure_e2e.sh <folder with pelu-transfer and libpelucore.so>
# Exit 77 (skipped) without Xvfb, xdotool, ImageMagick or the built application.
set -euo pipefail

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
here=$(cd "$(dirname "$0")" && pwd)

if [ "${PELU_IN_NETNS:-}" != "1" ]; then
  exec "$here/../../scripts/netns.sh" "$0" "$@"
fi
for tool in Xvfb xdotool python3 import identify; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
if [ ! -x "$app" ] || [ ! -e "$bin/libpelucore.so" ]; then
  echo "skipped: no pelu-transfer with its transfer core in $bin"
  exit 77
fi

work=$(mktemp -d /tmp/pelu-start-failure-e2e.XXXXXX)
shots=${PELU_E2E_SHOT_DIR:-$work/shots}
mkdir -p "$shots"
app_pid=""
pids=()
source "$here/e2e_lib.sh"
trap app_run_cleanup EXIT
fail() { app_run_fail "$@"; }

app_run_display 1280x900

# colours WINDOW: how many different colours the window shows.
colours() { import -window "$1" -depth 8 png:- 2>/dev/null | identify -format '%k' - 2>/dev/null; }
console_has() { grep -qsF "$1" "$work/run.out"; }
# The window is searched afresh each time: one made and dropped during the start goes away.
window_colours_are() { app_window && [ "$(colours "$wid")" "$1" "$2" ]; }

start_app() {
  rm -f "$work/run.out" "$work/run.err"
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" "$app" >"$work/run.out" 2>"$work/run.err" &
  app_pid=$!
}

close_app() {
  local status=0
  python3 "$here/x11_close_window.py" "$wid"
  timeout 60 tail --pid="$app_pid" -f /dev/null || true
  kill -0 "$app_pid" 2>/dev/null && fail "$1: still running 60 s after the window was closed"
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "$1: exit status $status"
}

# failed_start THEME: over a database that is not one, the start stops at the core.
failed_start() {
  local theme=$1 db n
  rm -rf "$work/home" && mkdir -p "$work/home/Documents" "$work/runtime" && chmod 700 "$work/runtime"
  db=$work/home/Documents/pelucore.db
  head -c 65536 /dev/urandom >"$db"
  cp "$db" "$work/db.before"
  echo "{\"theme_preference\": {\"preference\": \"$theme\"}}" >"$work/home/Documents/pelu_state.json"
  start_app
  wait_until 120 "$theme: no core failure lines" console_has "内核初始化堆栈: "
  grep -F "orvo_bootstrap | ERROR | 内核初始化失败: InitCore failed: cannot open the database: $db is not a database (65536 bytes)" \
    "$work/run.out" >/dev/null || fail "$theme: the failure line does not give the core's reason"
  grep -qF "orvo_bootstrap | ERROR | 内核初始化堆栈: null" "$work/run.out" || fail "$theme: no stack line"
  wait_until 120 "$theme: no window of the application" app_window
  # The window stays open and empty: once drawn, one colour and nothing more.
  wait_until 60 "$theme: the window is not one plain colour" window_colours_are = 1
  import -window "$wid" "$shots/failed-start-$theme.png"
  kill -0 "$app_pid" 2>/dev/null || fail "$theme: the application ended after the failed start"
  ! console_has "OrvoApp starting" || fail "$theme: the application was launched after the failed start"
  ! console_has "runOrvoBootstrap END" || fail "$theme: the start-up ran to its end"
  cmp -s "$db" "$work/db.before" || fail "$theme: the unreadable database was changed"
  n=$(find "$work/home/Documents" -maxdepth 1 -name 'pelucore.db*' | wc -l)
  [ "$n" -eq 1 ] || fail "$theme: files were made beside the unreadable database"
  close_app "$theme"
  echo "ok: $theme window over an unreadable database, reason on the console"
}

failed_start light
failed_start dark

# The broken database moved aside, the next start makes a new one and launches.
mv "$work/home/Documents/pelucore.db" "$work/pelucore.db.broken"
start_app
wait_until 120 "no \"runOrvoBootstrap END\" after the database was moved aside" console_has "runOrvoBootstrap END"
wait_until 120 "no window of the application" app_window
wait_until 60 "the pages are not drawn" window_colours_are -gt 10
import -window "$wid" "$shots/sound-start.png"
! grep -qF "内核初始化失败" "$work/run.out" || fail "sound start: a core failure line"
close_app "sound start"
echo "ok: started over a sound database"
