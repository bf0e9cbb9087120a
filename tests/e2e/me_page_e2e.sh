#!/usr/bin/env bash
# The Me page driven as a person would: the application on its own desktop (Xvfb and session
# bus) in one network namespace, a pelu-peer in another, the two joined by a veth pair
# (10.243.0.0/24, an address range that exists only there). The peer links to the application's
# core.
#  - Renaming this device on the Me page shows the new name on the peer.
#  - "Dark" chosen in the appearance menu survives a restart (the first frame after it is dark).
#  - "Change" opens the folder dialog in the current received-files folder; the folder chosen in
#    it reaches the core and survives a restart: "Export logs" after the restart writes its
#    archive into that folder, and the next file the peer sends, accepted on the app's prompt,
#    lands there.
# Namespaces, processes and files are removed on every exit.
#
# usage: me_page_e2e.sh <folder with pelu-transfer, pelu-peer and libpelucore.so>
# Exit 77 (skipped) without root, ip(8) network namespaces, Xvfb, xdotool, dbus-daemon, the AT-SPI
# bindings or the built programs.
set -euo pipefail
. "$(dirname "$0")/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
peer=$bin/pelu-peer

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
  echo "skipped: needs root and ip(8) for network namespaces"
  exit 77
fi
for tool in Xvfb xdotool import dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "skipped: no AT-SPI bindings"; exit 77; }
if [ ! -x "$app" ] || [ ! -x "$peer" ] || [ ! -e "$bin/libpelucore.so" ]; then
  echo "skipped: no pelu-transfer, pelu-peer and transfer core in $bin"
  exit 77
fi

run=$$
nsA=pelu-me-a-$run
nsB=pelu-me-b-$run
work=$(mktemp -d /tmp/pelu-me-e2e.XXXXXX)
home=$work/app-home
# Beside the first-run received-files folder, so that the dialog shows it where it opens.
picked=$home/Downloads/received
pids=()
app_pid=
ok=0

app_log() { cat "$home"/Documents/logs/app/*/app.log 2>/dev/null || true; }
core_log() { cat "$home"/Documents/logs/core/*/core.log 2>/dev/null || true; }

cleanup() {
  set +e
  stop_processes "${pids[@]}"
  ip netns del "$nsA" 2>/dev/null
  ip netns del "$nsB" 2>/dev/null
  if [ "$ok" -ne 1 ]; then
    echo "----- app.log (tail)"
    app_log | tail -n 30
    echo "----- core.log (tail)"
    core_log | tail -n 20
    echo "----- peer (tail)"
    tail -n 20 "$work/peer.out" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls the command every 0.5 s. The deadline is
# four times SECONDS, as loaded machines are slow.
wait_until() {
  local seconds=$(($1 * 4)) what=$2 i
  shift 2
  for ((i = 0; i < seconds * 2; i++)); do
    if "$@"; then return 0; fi
    sleep 0.5
  done
  fail "$what within ${seconds}s"
}

in_a() { on_desktop a "$@"; }

ip netns add "$nsA"
ip netns add "$nsB"
ip -n "$nsA" link set lo up
ip -n "$nsB" link set lo up
ip -n "$nsA" link add "mA$run" type veth peer name "mB$run" netns "$nsB"
ip -n "$nsA" addr add 10.243.0.1/24 dev "mA$run"
ip -n "$nsB" addr add 10.243.0.2/24 dev "mB$run"
ip -n "$nsA" link set "mA$run" up
ip -n "$nsB" link set "mB$run" up

# The app's desktop: an Xvfb on a display number no other server holds, and a session bus.
desktop_start a "$nsA" "$work"

# The application's own PID is kept (the shell before it writes it, then becomes it).
start_app() {
  mkdir -p "$picked"
  rm -f "$work/app.pid"
  in_a sh -c 'echo $$ >"$1" && exec env HOME="$2" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    QT_QUICK_CONTROLS_STYLE=Basic "$3" >>"$4/app.out" 2>>"$4/app.err"' sh "$work/app.pid" "$home" "$app" "$work" &
  wait_until 5 "the app did not start" test -s "$work/app.pid"
  app_pid=$(cat "$work/app.pid")
  pids+=("$app_pid")
}

stop_app() {
  kill -TERM "$app_pid"
  timeout 20 tail --pid="$app_pid" -f /dev/null 2>/dev/null || true
}

# press SECONDS NAME [atspi_find.py options]: a click on a control found by its accessible name.
press() {
  local seconds=$1 name=$2 x y
  shift 2
  read -r x y < <(atspi_point a "$seconds" "$name" "$@") || fail "the app shows no \"$name\""
  click "$x" "$y"
}

# click X Y: a left click at a point of the screen (the window's place on the virtual screen is
# the same on every start).
click() {
  in_a xdotool mousemove "$1" "$2" click 1
  sleep 0.6
}

# The Me page's controls on the 900 × 700 window centred on the 1280 × 860 screen.
me_nav=(255 263)
edit_name=(1033 140)
appearance=(973 250)
dark_item=(973 380)
change_location=(1017 367)
export_logs=(700 500)

# The RGB of one pixel of the screen as "r,g,b" (0-255).
pixel() {
  in_a import -window root -crop "1x1+$1+$2" -depth 8 txt:- | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p' | head -n 1
}
is_dark() {
  local rgb
  rgb=$(pixel 700 760)
  [ -n "$rgb" ] && [ $(( $(echo "$rgb" | tr ',' '+') )) -lt 150 ]
}

start_app
wait_until 40 "the app's core did not start" sh -c "cat '$home'/Documents/logs/core/*/core.log 2>/dev/null | grep -q 'listening on port'"
wait_until 20 "the app did not finish its start" grep -qF 'runOrvoBootstrap END' "$work/app.out"
app_id=$(core_log | sed -n 's/.* \[service\] started: deviceId=\([0-9a-f]*\), name=.*/\1/p' | head -n 1)
app_port=$(core_log | sed -n 's/.*\[peers\] listening on port \([0-9]*\).*/\1/p' | tail -n 1)
[ -n "$app_id" ] && [ -n "$app_port" ] || fail "no peer id or port in the app's core log"

# The peer links to the application's core.
mkfifo "$work/peer.in"
ip netns exec "$nsB" "$peer" --home "$work/peer-home" --name "Peer B" <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
pids+=($!)
exec 7>"$work/peer.in"
wait_until 30 "the peer did not start" grep -q '^ready ' "$work/peer.out"
echo "connect $app_id $app_port 10.243.0.1" >&7
wait_until 30 "the peer did not link to the app" sh -c "echo devices >&7; sleep 0.5; grep -q 'status=CONNECTION_STATUS_CONNECTED' '$work/peer.out'"

# Rename on the Me page.
click "${me_nav[@]}"
click "${edit_name[@]}"
in_a xdotool key ctrl+a
in_a xdotool type --delay 30 "Studio Desk"
in_a xdotool key Return
wait_until 20 "the app's core did not take the new name" sh -c "cat '$home'/Documents/logs/core/*/core.log | grep -qF 'device name is now Studio Desk'"
wait_until 20 "the peer does not show the new name" sh -c "echo devices >&7; sleep 0.5; grep -qF 'name=\"Studio Desk\"' '$work/peer.out'"

# Appearance: Dark.
is_dark && fail "the window is dark before Dark was chosen"
click "${appearance[@]}"
click "${dark_item[@]}"
wait_until 10 "the window did not turn dark" is_dark

# Received-files folder through the folder dialog, which opens in the current folder (where
# "received" lies): the folder is picked from its list and opened.
click "${change_location[@]}"
press 20 "received" --enabled
press 10 "Open" --role "push button" --enabled
wait_until 20 "the core did not take the chosen folder" sh -c "cat '$home'/Documents/logs/core/*/core.log | grep -qF 'download folder is now $picked'"

# Restart: dark from the start, and the export goes into the chosen folder.
stop_app
start_app
wait_until 40 "the app did not start again" sh -c "[ \$(grep -cF 'runOrvoBootstrap END' '$work/app.out') -ge 2 ]"
wait_until 10 "the window is not dark after the restart" is_dark
click "${me_nav[@]}"
sleep 1
click "${export_logs[@]}"
wait_until 20 "no log archive in the chosen folder" sh -c "ls '$picked' 2>/dev/null | grep -qE '^logs-[0-9]{13}\.zip$'"

# The next received transfer lands in the chosen folder.
app_port=$(core_log | sed -n 's/.*\[peers\] listening on port \([0-9]*\).*/\1/p' | tail -n 1)
printf 'sent to the chosen folder\n' >"$work/note.txt"
linked_before=$(grep -c 'status=CONNECTION_STATUS_CONNECTED' "$work/peer.out")
echo "connect $app_id $app_port 10.243.0.1" >&7
wait_until 30 "the peer did not link to the app again" sh -c "echo devices >&7; sleep 0.5; [ \$(grep -c 'status=CONNECTION_STATUS_CONNECTED' '$work/peer.out') -gt $linked_before ]"
echo "send $work/note.txt --to $app_id" >&7
prompt_press a 30 "Accept" --role "push button" --enabled
wait_until 30 "the sent file did not land in the chosen folder" sh -c "[ \"\$(cat '$picked/note.txt' 2>/dev/null)\" = 'sent to the chosen folder' ]"

echo "me page e2e: ok (app=$app_id)"
ok=1
