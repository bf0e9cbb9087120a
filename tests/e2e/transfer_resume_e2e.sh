#!/usr/bin/env bash
# Interrupted transfers between two copies of the application, driven as a person would: A
# (English) and B (German), each on its own Xvfb with its own session bus, HOME and TMPDIR, in
# network namespaces made for this run and joined by a veth pair (10.245.0.0/24, a range that
# exists only there); they find each other by their own discovery. A's side of the pair is held
# to a rate by a token bucket, so transfers can be watched.
#  1. A sends a file; while it moves, B's side of the link goes down for 30 s: both cards read
#     "Paused" / "Angehalten"; Continue on A while B is away shows the resume-failure toast and
#     the card stays paused; once the link is back, Continue on A completes it, byte for byte.
#  2. A second send; B's window is closed mid-transfer: A's card reads "Paused"; B starts again
#     and its card reads "Angehalten" with the part file kept; Continue on B completes it.
#  3. A third send; A's side of the link goes down and B stops the paused transfer meanwhile: B
#     keeps no part file; once A is back and linked, A's card reads "Transfer canceled" with
#     nobody pressing Continue.
# With PELU_E2E_SHOT_DIR set, screenshots are kept there; on a failure they are always kept (the
# path is printed). Namespaces, processes and files are removed on every exit.
#
# usage: transfer_resume_e2e.sh <folder with pelu-transfer, libpelucore.so>
# Exit 77 (skipped) without root, ip(8), tc(8), Xvfb, xdotool, xclip, dbus-daemon or the AT-SPI
# bindings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer

skip_without_desktops xclip tc
[ -x "$app" ] && [ -e "$bin/libpelucore.so" ] || { echo "skipped: no application and core in $bin"; exit 77; }

run=$$
nsA=pelu-res-a-$run
nsB=pelu-res-b-$run
ifp=rs$run
work=$(mktemp -d /tmp/pelu-resume-e2e.XXXXXX)
shots=${PELU_E2E_SHOT_DIR:-}
rate=1048576
pids=()
b_pid=
ok=0

cleanup() {
  set +e
  if [ "$ok" -ne 1 ]; then
    [ -n "$shots" ] || shots=$(mktemp -d /tmp/pelu-resume-e2e-failure.XXXXXX)
    desktops_failure_report "$work" "$shots"
  fi
  stop_processes "${pids[@]}" $b_pid
  stop_namespace "$nsA"
  stop_namespace "$nsB"
  rm -rf "$work"
}
trap cleanup EXIT

shot() { [ -z "$shots" ] || desktop_shot "$1" "$shots/$1-$2.png"; }

# ---- What the screens show (as record_pages_e2e.sh reads them)

ui_count() { ui "$1" | awk -F'\t' -v r="$2" -v n="$3" '$1 == r && $2 ~ n && $3 >= 400 { c++ } END { print c + 0 }'; }
# page_shows SIDE ROLE NAME-REGEX: such an object shows on the page, right of the sidebar.
page_shows() { ui "$1" | awk -F'\t' -v r="$2" -v n="$3" '$1 == r && $2 ~ n && $3 >= 400 { f = 1 } END { exit !f }'; }
# page_count_at_least SIDE NAME-REGEX N: at least N such labels show on the page.
page_count_at_least() { [ "$(ui_count "$1" label "$2")" -ge "$3" ]; }
nav_box() { ui "$1" | awk -F'\t' -v n="$2" '$1 == "push button" && $2 == n && $3 < 400 { print $3, $4, $5, $6; exit }'; }
nav_found() { found_box=$(nav_box "$1" "$2") && [ -n "$found_box" ]; }
nav() {
  local x y w h
  wait_until 20 "$1: no sidebar entry $2" nav_found "$1" "$2"
  read -r x y w h <<<"$found_box"
  click_at "$1" $((x + w / 2)) $((y + h / 2))
}
# tail_action SIDE TITLE-REGEX BUTTON-REGEX: a click on the icon action (named by the regex) on
# the line of the card tail whose title matches, once it takes presses.
tail_action() {
  wait_until 20 "$1: no action $3 on a card titled $2" tail_action_on "$@"
  # shellcheck disable=SC2086
  click_at "$1" $found_point
}
tail_action_on() {
  local list box found x y w h fx fy flags
  list=$(ui "$1")
  box=$(awk -F'\t' -v n="$2" '$1 == "label" && $2 ~ n && $3 > 250 { print $3, $4, $5, $6; exit }' <<<"$list")
  [ -n "$box" ] || return 1
  read -r x y w h <<<"$box"
  found=$(awk -F'\t' -v x="$x" -v cy=$((y + h / 2)) -v b="$3" '$1 == "push button" && $2 ~ b && $3 > x {
      c = $4 + $6 / 2; if (c > cy - 28 && c < cy + 28) print $3 + $5 / 2, int(c), $7 }' <<<"$list" | sort -n | head -n 1)
  [ -n "$found" ] || return 1
  read -r fx fy flags <<<"$found"
  [[ "$flags" != *disabled* ]] || return 1
  found_point="$fx $fy"
}
# percent SIDE: the moving card's percentage.
percent() { ui "$1" | awk -F'\t' '$1 == "label" && $2 ~ /^[0-9]+%$/ { sub(/%/, "", $2); print $2; exit }'; }
moving_past() { local p; p=$(percent "$1"); [ -n "$p" ] && [ "$p" -ge "$2" ]; }
part_files() { find "$work/b/home/pelu" -name '*.pelu-part' | grep -c . || true; }
no_part_files() { [ "$(part_files)" -eq 0 ]; }

# ---- Start

veth_pair "$nsA" "$nsB" "$ifp" 10.245.0
ip netns exec "$nsA" tc qdisc add dev "${ifp}a" root tbf rate "$((rate * 8))bit" burst 32kbit latency 400ms
desktop_start a "$nsA" "$work"
desktop_start b "$nsB" "$work"

# start_app SIDE LANGUAGE: the side's application; B's PID is kept apart, B is closed and started again.
start_app() {
  local side=$1 language=$2
  mkdir -p "$work/$side/home/pelu/Documents"
  on_desktop "$side" env HOME="$work/$side/home/pelu" LANGUAGE="$language" LANG=C.UTF-8 \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QUICK_CONTROLS_STYLE=Basic "$app" >>"$work/$side/app.out" 2>>"$work/$side/app.err" &
  if [ "$side" = b ]; then b_pid=$!; else pids+=($!); fi
}
start_app a en
start_app b de
core_up() { desktop_core_started "$work" "$1" >/dev/null; }
wait_until 60 "A's core did not start" core_up a
wait_until 60 "B's core did not start" core_up b
read -r a_id _ < <(desktop_core_started "$work" a)
read -r b_id b_name < <(desktop_core_started "$work" b)
wait_until 90 "A's core did not link B" desktop_core_links "$work" a "$b_id"
ui_point a 60 "push button" "^$b_name\$" >/dev/null

src=$work/a/home/sources
mkdir -p "$src"
head -c 24000000 /dev/urandom >"$src/first.bin"
head -c 16000000 /dev/urandom >"$src/second.bin"
head -c 16000000 /dev/urandom >"$src/third.bin"

b_picked() { ui a | grep -qP "^push button\t\Q$b_name\E\t.*\tchecked"; }
# paste_and_send PATH: copied as a file manager does, pasted on A's Transfer page, sent to B.
paste_and_send() {
  nav a "Transfer"
  ui_point a 30 "push button" "^$b_name\$" >/dev/null
  copy_files a "$@"
  paste a
  b_picked || ui_click a 10 "push button" "^$b_name\$"
  wait_until 10 "B is not picked on A's Transfer page" b_picked
  read -r sx sy < <(atspi_point a 30 "Send" --contains --role "push button" --enabled) ||
    fail "A's Send does not come on after the paste"
  click_at a "$sx" "$sy"
}
prompt_gone() { ! ui_found b "push button" "^Annehmen$"; }
# accept_on_b: B answers its prompt with Accept (the prompt takes no press for a double click's
# time after it shows, so the click is made again while the prompt stays).
accept_on_b() {
  local tries
  for ((tries = 0; tries < 10; tries++)); do
    ui_click b 60 "push button" "^Annehmen$"
    ! within 5 prompt_gone || break
  done
  wait_until 60 "B's transfer does not move" moving_past b 1
}
received_copy() { find "$work/b/home/pelu" -name "$1" -not -name '*.pelu-part' | head -n 1; }

# ---- 1. A link cut for 30 s mid-transfer.
paste_and_send "$src/first.bin"
nav a "Sent"
nav b "Empfangen"
accept_on_b
wait_until 60 "A's send does not move" moving_past a 5
shot a first-moving
ip -n "$nsB" link set "${ifp}b" down
cut_at=$SECONDS
wait_until 60 "A's card does not read Paused" page_shows a label "^Paused$"
wait_until 60 "B's card does not read Angehalten" page_shows b label "^Angehalten$"
page_shows a label "^Sending paused$" || fail "A's paused card is not titled Sending paused"
page_shows b label "^Übertragung angehalten$" || fail "B's paused card is not titled Übertragung angehalten"
[ "$(part_files)" -ge 1 ] || fail "B kept no part file"
shot a first-paused
shot b first-paused

# Continue while B is away: the toast says why; the card stays paused.
tail_action a "^Sending paused$" "^Continue transfer$"
wait_until 20 "A shows no resume-failure toast" page_shows a label "^Failed to resume: .*not connected"
shot a resume-refused
page_shows a label "^Paused$" || fail "A's card left its paused state after a refused resume"

while [ $((SECONDS - cut_at)) -lt 30 ]; do sleep 1; done
ip -n "$nsB" link set "${ifp}b" up
# Linked again by discovery, as the user sees B back in the device list.
wait_until 90 "A's core is not linked to B again" desktop_core_links "$work" a "$b_id"
tail_action a "^Sending paused$" "^Continue transfer$"
wait_until 120 "the first send does not complete on A" page_shows a label "^Sent$"
wait_until 30 "the first send does not complete on B" page_shows b label "^Empfangen$"
cmp "$src/first.bin" "$(received_copy first.bin)" || fail "B received other bytes of first.bin"
shot a first-completed
shot b first-completed

# ---- 2. B's window is closed mid-transfer; B starts again and continues.
paste_and_send "$src/second.bin"
nav a "Sent"
accept_on_b
wait_until 60 "B's second transfer does not move" moving_past b 5
wid=$(on_desktop b xdotool search --onlyvisible --name "^Pelu" | head -n 1)
[ -n "$wid" ] || fail "B shows no window"
on_desktop b /usr/bin/python3 "$here/x11_close_window.py" "$wid"
timeout 60 tail --pid="$b_pid" -f /dev/null || fail "B did not quit after its window was closed"
b_pid=
wait_until 60 "A's second card does not read Paused" page_shows a label "^Paused$"
[ "$(part_files)" -ge 1 ] || fail "B kept no part file after its quit"
shot a second-paused-after-quit

start_app b de
wait_until 90 "A's core is not linked to B after its start" desktop_core_links "$work" a "$b_id"
nav b "Empfangen"
wait_until 60 "B's card does not read Angehalten after its start" page_shows b label "^Angehalten$"
shot b second-paused-after-start
tail_action b "^Übertragung angehalten$" "^Empfang fortsetzen$"
wait_until 120 "the second send does not complete on B" page_count_at_least b "^Empfangen$" 2
wait_until 30 "the second send does not complete on A" page_count_at_least a "^Sent$" 2
cmp "$src/second.bin" "$(received_copy second.bin)" || fail "B received other bytes of second.bin"
[ "$(part_files)" -eq 0 ] || fail "a part file is left on B"
shot a second-completed
shot b second-completed

# ---- 3. B stops a transfer while A is away; A learns of it once it is back.
paste_and_send "$src/third.bin"
nav a "Sent"
accept_on_b
wait_until 60 "B's third transfer does not move" moving_past b 5
ip -n "$nsA" link set "${ifp}a" down
wait_until 60 "B's third card does not read Angehalten" page_shows b label "^Angehalten$"
wait_until 60 "A's third card does not read Paused" page_shows a label "^Paused$"
tail_action b "^Übertragung angehalten$" "^Empfang beenden$"
# The dialog's button carries the card action's name; it is the wide one. A dialog ignores
# presses for a double click's time after it opens, so a hurried click is made again.
for ((tries = 0; tries < 5; tries++)); do
  ui_click b 30 "push button" "^Empfang beenden$" 200
  ! within 5 page_shows b label "^Die Übertragung wurde abgebrochen$" || break
done
wait_until 30 "B's card does not read cancelled" page_shows b label "^Die Übertragung wurde abgebrochen$"
wait_until 30 "B keeps a part file of the stopped transfer" no_part_files
shot b third-stopped-apart
ip -n "$nsA" link set "${ifp}a" up
wait_until 90 "A's core is not linked to B again" desktop_core_links "$work" a "$b_id"
# Nobody presses Continue: A's card ends on its own.
wait_until 30 "A's card does not read cancelled after linking again" page_shows a label "^Transfer canceled$"
page_shows a label "^Paused$" && fail "A still shows a paused card"
shot a third-stopped-apart

ok=1
echo "transfer_resume_e2e: ok"
