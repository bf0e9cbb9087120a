#!/usr/bin/env bash
# The Sent and Received pages, the detail page and the sidebar's transfer marks, driven as a
# person would: two copies of the application (A and B), each on its own Xvfb with its own
# session bus, HOME and TMPDIR, in network namespaces made for this run and joined by a veth
# pair (10.248.0.0/24, a range that exists only there); A and B find each other by their own
# discovery. A pelu-peer P beside B links to A. A and P send slowly (A's side of the veth pair
# is held to the rate by a token bucket, P by its --send-rate), so transfers can be watched.
# Positions and texts come from the accessibility tree (AT-SPI), the marks and thumbnails from
# screen pixels, the clipboard by xclip.
#  1. P offers A a file: A's Received mark shows while it waits and moves and clears when it ends;
#     a double click on A's card's Accept starts it (its rest runs nothing), and its bar, speed
#     and time left move.
#  2. A sends a file from its Transfer page (Ctrl+V of copied files, pick B, Send): A's Sent mark
#     shows; the card is on A's Sent and B's Received page; Accept on B's card starts it; a pause
#     reads "Paused by you" on the pausing side and "Paused by the other device" on the other,
#     from either side; resume; it completes and the Sent mark clears.
#  3. A double click on the card's Stop leaves the danger dialog open; its "Continue transfer"
#     keeps the send moving. A second one, then a double click on the dialog's Stop transfer
#     (whose rest reaches no card), ends it cancelled on both sides.
#  4. Images, files and a nested folder: thumbnails on both cards; on B a tile opens the detail
#     page on Media and a folder row on Folders; the folder expands and pages; open (a stub
#     xdg-open), show in folder (a fake file manager on B's bus) and copy path work.
#  5. A's app.log has the "[传输活动]" lines of both transfers in order.
# Appearances: A light, B dark (PELU_E2E_APPEARANCE_A / _B change them). With PELU_E2E_SHOT_DIR
# set, screenshots are kept there; on a failure they are always kept (the path is printed).
# Namespaces, processes and files are removed on every exit.
#
# usage: record_pages_e2e.sh <folder with pelu-transfer, pelu-peer, libpelucore.so>
# Exit 77 (skipped) without root, ip(8), tc(8), Xvfb, xdotool, xclip, dbus-daemon, python3-dbus or
# the AT-SPI bindings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
peer=$bin/pelu-peer
fake_fm=$here/../files/fake_file_manager.py

skip_without_desktops xclip tc
/usr/bin/python3 -c 'import dbus' 2>/dev/null || { echo "skipped: no python3-dbus"; exit 77; }
[ -x "$app" ] && [ -x "$peer" ] && [ -e "$bin/libpelucore.so" ] || { echo "skipped: no application, pelu-peer and core in $bin"; exit 77; }

run=$$
nsA=pelu-rec-a-$run
nsB=pelu-rec-b-$run
work=$(mktemp -d /tmp/pelu-records-e2e.XXXXXX)
shots=${PELU_E2E_SHOT_DIR:-}
look_a=${PELU_E2E_APPEARANCE_A:-light}
look_b=${PELU_E2E_APPEARANCE_B:-dark}
rate=524288
pids=()
ok=0

core_log() { desktop_core_log "$work" "$1"; }
app_log() { cat "$work/$1/home/pelu/Documents/logs/app"/*/app.log 2>/dev/null || true; }

cleanup() {
  set +e
  if [ "$ok" -ne 1 ]; then
    [ -n "$shots" ] || shots=$(mktemp -d /tmp/pelu-records-e2e-failure.XXXXXX)
    desktops_failure_report "$work" "$shots"
    echo "----- peer (tail)"
    tail -n 15 "$work/peer.out" 2>/dev/null
    # PELU_E2E_HOLD=SECONDS keeps everything that long for a look (state in $work/hold.env).
    if [ -n "${PELU_E2E_HOLD:-}" ]; then
      declare -p desk_ns_a desk_ns_b desk_display_a desk_display_b desk_bus_a desk_bus_b desk_root_a desk_root_b work >"$work/hold.env" 2>/dev/null
      echo "holding: $work/hold.env"
      sleep "$PELU_E2E_HOLD"
    fi
  fi
  stop_processes "${pids[@]}"
  stop_namespace "$nsA"
  stop_namespace "$nsB"
  rm -rf "$work"
}
trap cleanup EXIT

shot() { [ -z "$shots" ] || desktop_shot "$1" "$shots/$1-$2.png"; }

# ---- What the screens show

# ui_count SIDE ROLE NAME-REGEX: how many showing objects of that role have a matching name.
ui_count() { ui "$1" | awk -F'\t' -v r="$2" -v n="$3" '$1 == r && $2 ~ n { c++ } END { print c + 0 }'; }
ui_shows() { [ -n "$(ui_box "$@")" ]; }
dialog_closed() { ! ui_shows "$1" label "^Stop transfer\?$"; }
# dialog_settled SIDE: the stop dialog shows, the side has handled the input sent so far (the
# hover tint of the dialog's Continue transfer, as the dialog keeps the pointer from the sidebar)
# and takes presses again: it ignores them for a double click's time (400 ms) after it opened.
dialog_settled() {
  local x y w h before
  ui_point "$1" 30 "push button" "^Continue transfer$" 200 >/dev/null
  read -r x y w h <<<"$found_box"
  before=$(box_pixels "$1" "$x" "$y" "$w" "$h")
  on_desktop "$1" xdotool mousemove $((x + w / 2)) $((y + h / 2))
  wait_until 30 "$1: the dialog's Continue transfer shows no hover tint" box_changed "$1" "$x" "$y" "$w" "$h" "$before"
  sleep 1
}
# page_shows SIDE ROLE NAME-REGEX: such an object shows on the page, right of the sidebar (whose
# entries carry the same words as a finished card's title).
page_shows() { ui "$1" | awk -F'\t' -v r="$2" -v n="$3" '$1 == r && $2 ~ n && $3 >= 400 { f = 1 } END { exit !f }'; }
# one_accept SIDE: one Accept button shows (the card's; the prompt's has gone).
one_accept() { [ "$(ui_count "$1" "push button" "^Accept$")" = 1 ]; }
# no_accept SIDE: no Accept button shows (the card has left its pending state).
no_accept() { [ "$(ui_count "$1" "push button" "^Accept$")" = 0 ]; }
# ui_double_click SIDE SECONDS ROLE NAME-REGEX: a double click on such an object once it shows.
ui_double_click() {
  local point
  point=$(ui_point "$@")
  # shellcheck disable=SC2086
  double_click_at "$1" $point
}
# stray_reaction SIDE: something a stray click on a card or its tail starts shows: a pause, the
# stop dialog, a failed (second) accept, a card's "browse later" toast or the detail page's tabs.
stray_reaction() {
  ui "$1" | awk -F'\t' '$1 == "label" && $2 ~ /^(Paused by you|Stop transfer\?|Failed to accept.*|You can browse these items when the transfer is complete\.)$/ { f = 1 }
    $1 == "push button" && $2 ~ /^(All|Media|Files|Folders)( [0-9]+)?$/ && $3 >= 400 { f = 1 } END { exit !f }'
}
# card_actions SIDE: the card actions the side's application logged as they were tapped, one
# "VERB: TRANSFER-ID" a line, in order.
card_actions() { app_log "$1" | grep -oE '(同意|拒绝|暂停|继续|取消)(接收|发送)文件: [0-9]+$' || true; }
# rest_reached_nothing SIDE BEFORE ADDED WHAT: after a double click, its rest reached nothing:
# once the side has handled all its input, no stray reaction shows, and the card actions logged
# since BEFORE (card_actions before the double click) are what its first click did: one line
# matching the regex ADDED, or none when ADDED is empty.
rest_reached_nothing() {
  local side=$1 before=$2 added=$3 what=$4 n new
  input_taken "$side"
  ! stray_reaction "$side" || fail "$what"
  n=$(grep -c . <<<"$before" || true)
  new=$(card_actions "$side" | tail -n +$((n + 1)))
  [[ "$new" =~ ^$added$ ]] || fail "$what: logged $(tr '\n' ' ' <<<"$new")"
}
# label_text SIDE REGEX: the first showing text that matches.
label_text() { ui "$1" | awk -F'\t' -v n="$2" '$1 == "label" && $2 ~ n { print $2; exit }'; }

# nav_box SIDE ENTRY: "X Y W H" of the sidebar entry (a button at the window's left).
nav_box() { ui "$1" | awk -F'\t' -v n="$2" '$1 == "push button" && $2 == n && $3 < 400 { print $3, $4, $5, $6; exit }'; }
# nav SIDE ENTRY: a click on the sidebar entry.
nav() {
  local x y w h
  wait_until 20 "$1: no sidebar entry $2" nav_found "$1" "$2"
  read -r x y w h <<<"$found_box"
  click_at "$1" $((x + w / 2)) $((y + h / 2))
}
nav_found() { found_box=$(nav_box "$1" "$2") && [ -n "$found_box" ]; }

# tail_action SIDE TITLE-REGEX N [double_click_at]: a click (or a double click) on the N-th (1, 2)
# icon action of the card tail whose title matches (the icon buttons on the title's line, right of
# it), once it takes presses (an action that has just come or changed is off for a double click's
# time).
tail_action() {
  local side=$1 title=$2 n=$3 click=${4:-click_at}
  tail_action_found "$side" "$title" "$n" || fail "$side: no action $n on a card titled $title"
  wait_until 10 "$side: action $n on the card titled $title stays off" tail_action_on "$side" "$title" "$n"
  # shellcheck disable=SC2086
  "$click" "$side" $found_point
}
# tail_action_found SIDE TITLE-REGEX N: the action shows; "X Y" in found_point, its flags in found_flags.
tail_action_found() {
  local side=$1 title=$2 n=$3 list box found
  list=$(ui "$side")
  box=$(awk -F'\t' -v n="$title" '$1 == "label" && $2 ~ n && $3 > 250 { print $3, $4, $5, $6; exit }' <<<"$list")
  [ -n "$box" ] || return 1
  read -r x y w h <<<"$box"
  found=$(awk -F'\t' -v x="$x" -v cy=$((y + h / 2)) '$1 == "push button" && $2 ~ /^(Pause transfer|Continue transfer|Stop transfer|Cancel)$/ && $3 > x {
      c = $4 + $6 / 2; if (c > cy - 28 && c < cy + 28) print $3 + $5 / 2, int(c), $7 }' <<<"$list" | sort -n | sed -n "${n}p")
  [ -n "$found" ] || return 1
  read -r fx fy found_flags <<<"$found"
  found_point="$fx $fy"
}
tail_action_on() { tail_action_found "$@" && [[ "$found_flags" != *disabled* ]]; }

# progress SIDE: "PERCENT<TAB>DETAIL" of the moving card (its percentage and its detail line).
progress() {
  ui "$1" | awk -F'\t' '$1 == "label" && $2 ~ /^[0-9]+%$/ && !p { p = $2 }
    $1 == "label" && $2 ~ / \/ .* · / && !d { d = $2 } END { sub(/%/, "", p); print p "\t" d }'
}
# moving SIDE: the card's bar has gone past FROM percent and its line shows speed and time left.
moving_past() {
  local side=$1 from=$2 p d
  IFS=$'\t' read -r p d < <(progress "$side")
  [ -n "$p" ] && [ "$p" -gt "$from" ] && [[ "$d" =~ /s\ ·\ .+ ]]
}
percent_of() { progress "$1" | cut -f1; }
# line_moved SIDE LINE: the card is still moving and its detail line no longer reads LINE.
line_moved() {
  local p d
  IFS=$'\t' read -r p d < <(progress "$1")
  [ -n "$p" ] && [[ "$d" =~ /s\ ·\ .+ ]] && [ "$d" != "$2" ]
}
# watch_moving SIDE: the bar, the speed and the time left change over a few readings.
watch_moving() {
  local side=$1 first second
  wait_until 60 "$side: the card does not move" moving_past "$side" -1
  IFS=$'\t' read -r first d1 < <(progress "$side")
  wait_until 60 "$side: the bar stays at $first%" moving_past "$side" "$first"
  # The line rounds its sizes apart from the bar, so it may still read as before when the bar moves.
  wait_until 60 "$side: the progress line stays at ($d1)" line_moved "$side" "$d1"
  IFS=$'\t' read -r second d2 < <(progress "$side")
  echo "$side moving: $first% ($d1) -> $second% ($d2)"
}

# ---- Pixels

screen_ppm() { on_desktop "$1" import -window root -depth 8 ppm:-; }
# mark_on SIDE ENTRY: the red mark shows at the top right of the entry's icon.
mark_on() {
  local side=$1 entry=$2 box n
  box=$(nav_box "$side" "$entry")
  [ -n "$box" ] || return 1
  read -r x y w h <<<"$box"
  n=$(screen_ppm "$side" | /usr/bin/python3 "$here/tools/screen_pixels.py" count --colour E7000B --colour FF6467 \
    --tol 40 --box "$((x + 14)),$((y + h / 2 - 18)),32,16")
  [ "$n" -ge 12 ]
}
mark_off() { ! mark_on "$@"; }
# thumbnails SIDE: the magenta of the sent pictures shows on the page; prints "X Y N".
magenta() { screen_ppm "$1" | /usr/bin/python3 "$here/tools/screen_pixels.py" find --colour FF00FF --tol 30 --box 230,0,1050,860; }
shows_thumbnails() { local n; n=$(magenta "$1" | cut -d' ' -f3); [ -n "$n" ] && [ "$n" -ge 2000 ]; }

# ---- Start

veth_pair "$nsA" "$nsB" "rc$run" 10.248.0
ip netns exec "$nsA" tc qdisc add dev "rc${run}a" root tbf rate "$((rate * 8))bit" burst 32kbit latency 400ms
desktop_start a "$nsA" "$work"
desktop_start b "$nsB" "$work"

# A stub xdg-open that notes what it was asked to open.
mkdir -p "$work/stub"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' "$work/b/opened" >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"
on_desktop b /usr/bin/python3 "$fake_fm" "$work/b/revealed" &
pids+=($!)

start_app() {
  local side=$1 look=$2
  mkdir -p "$work/$side/home/pelu/Documents"
  echo "{\"theme_preference\": {\"preference\": \"$look\"}}" >"$work/$side/home/pelu/Documents/pelu_state.json"
  on_desktop "$side" env HOME="$work/$side/home/pelu" PATH="$work/stub:$PATH" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QUICK_CONTROLS_STYLE=Basic "$app" >"$work/$side/app.out" 2>"$work/$side/app.err" &
  pids+=($!)
}
start_app a "$look_a"
start_app b "$look_b"
core_up() { desktop_core_started "$work" "$1" >/dev/null; }
wait_until 60 "A's core did not start" core_up a
wait_until 60 "B's core did not start" core_up b
read -r a_id _ < <(desktop_core_started "$work" a)
read -r b_id b_name < <(desktop_core_started "$work" b)
wait_until 90 "A's core did not link B" desktop_core_links "$work" a "$b_id"
ui_point a 60 "push button" "^$b_name\$" >/dev/null

# P beside B links to A.
a_port=$(core_log a | sed -n 's/.*\[peers\] listening on port \([0-9]*\).*/\1/p' | tail -n 1)
mkfifo "$work/peer.in"
ip netns exec "$nsB" "$peer" --home "$work/peer-home" --name "Peer P" --send-rate "$rate" \
  <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
pids+=($!)
exec 7>"$work/peer.in"
wait_until 30 "P did not start" grep -q '^ready ' "$work/peer.out"
echo "connect $a_id $a_port 10.248.0.1" >&7
p_linked() { echo devices >&7; grep -q "id=$a_id .*status=CONNECTION_STATUS_CONNECTED" "$work/peer.out"; }
wait_until 60 "P did not link to A" p_linked

src=$work/a/home/sources
mkdir -p "$src" "$work/peer-files"
head -c 10000000 /dev/urandom >"$work/peer-files/from-peer.bin"
# Large enough to stay moving through both pauses and the double-click checks before them.
head -c 32000000 /dev/urandom >"$src/moving.bin"
head -c 12000000 /dev/urandom >"$src/stopped.bin"

# ---- 1. P's offer to A: the Received mark, Accept on the card, a moving card.
nav a "Received"
wait_until 30 "A's marks show before any transfer" mark_off a "Received"
mark_off a "Sent" || fail "A's Sent mark shows before any transfer"
shot a marks-off
echo "send $work/peer-files/from-peer.bin --to $a_id" >&7
wait_until 60 "A's Received mark does not show for the waiting offer" mark_on a "Received"
mark_off a "Sent" || fail "A's Sent mark shows for a received offer"
shot a mark-received-pending
# The prompt is closed; the card answers. Both by a double click, whose rest reaches nothing.
ui_double_click a 30 "push button" "^Close$"
wait_until 30 "A's prompt did not close" one_accept a
actions=$(card_actions a)
ui_double_click a 10 "push button" "^Accept$"
wait_until 30 "A's card was not answered" no_accept a
rest_reached_nothing a "$actions" '同意接收文件: [0-9]+' "the rest of the double click on A's Accept reached the card"
watch_moving a
mark_on a "Received" || fail "A's Received mark is off while the transfer moves"
shot a receive-moving
p_done() { grep -q "^record sent id=[0-9]* peer=$a_id status=TRANSFER_STATUS_COMPLETED" "$work/peer.out"; }
wait_until 60 "P's transfer did not complete" p_done
wait_until 30 "A's card does not read Received" page_shows a label "^Received$"
wait_until 30 "A's Received mark does not clear" mark_off a "Received"
shot a mark-received-cleared

# ---- 2. A sends from its Transfer page.
b_picked() { ui a | grep -qP "^push button\t\Q$b_name\E\t.*\tchecked"; }
# paste_and_send PATH..: copied as a file manager does, pasted on A's Transfer page, sent to B.
paste_and_send() {
  nav a "Transfer"
  ui_point a 30 "push button" "^$b_name\$" >/dev/null
  copy_files a "$@"
  paste a
  b_picked || ui_click a 10 "push button" "^$b_name\$"
  wait_until 10 "B is not picked on A's Transfer page" b_picked
  # Enabled once the pasted items are in the selection.
  read -r sx sy < <(atspi_point a 30 "Send" --contains --role "push button" --enabled) ||
    fail "A's Send does not come on after the paste"
  click_at a "$sx" "$sy"
}
# accept_on_b: B closes its prompt and accepts on the Received page's top card, both by a double
# click whose rest reaches nothing.
accept_on_b() {
  nav b "Received"
  ui_point b 60 "push button" "^Reject$" >/dev/null
  ui_double_click b 30 "push button" "^Close$"
  wait_until 30 "B's prompt did not close" one_accept b
  actions=$(card_actions b)
  ui_double_click b 10 "push button" "^Accept$"
  wait_until 30 "B's card was not answered" no_accept b
  rest_reached_nothing b "$actions" '同意接收文件: [0-9]+' "the rest of the double click on B's Accept reached the card"
}

paste_and_send "$src/moving.bin"
wait_until 30 "A's Sent mark does not show for the send" mark_on a "Sent"
shot a mark-sent-pending
nav a "Sent"
ui_point a 30 label "^Waiting to send$" >/dev/null
ui_point a 10 label "^Waiting for receiver confirmation$" >/dev/null
accept_on_b
watch_moving b
watch_moving a
mark_on a "Sent" || fail "A's Sent mark is off while the send moves"
shot a send-moving
shot b receive-moving

# pause_and_resume SIDE OTHER MOVING-TITLE PAUSED-TITLE: SIDE pauses; it reads "Paused by you",
# the other side "Paused by the other device"; SIDE resumes and the other side's card moves.
pause_and_resume() {
  local side=$1 other=$2
  tail_action "$side" "$3" 1
  ui_point "$side" 30 label "^Paused by you$" >/dev/null
  ui_point "$other" 30 label "^Paused by the other device$" >/dev/null
  shot "$side" paused-by-you
  shot "$other" paused-by-other
  tail_action "$side" "$4" 1
  watch_moving "$other"
}
# Paused from B, then from A.
pause_and_resume b a "^Receiving$" "^Transfer paused$"
pause_and_resume a b "^Sending$" "^Sending paused$"
wait_until 90 "the send does not complete on A" page_shows a label "^Sent$"
wait_until 30 "the send does not complete on B" page_shows b label "^Received$"
wait_until 30 "A's Sent mark does not clear" mark_off a "Sent"
shot a mark-sent-cleared
cmp "$src/moving.bin" "$(find "$work/b/home/pelu" -name moving.bin | head -n 1)" || fail "B received other bytes"

# ---- 3. A second send stopped after the danger dialog.
paste_and_send "$src/stopped.bin"
nav a "Sent"
accept_on_b
wait_until 60 "A's second send does not move" moving_past a -1
# The rest of the double click neither closes the dialog nor presses its buttons.
tail_action a "^Sending$" 2 double_click_at
dialog_settled a
ui_shows a label "^Stop transfer\?$" || fail "the rest of the double click on the card's Stop closed the dialog"
shot a stop-dialog-after-double-click
ui_click a 10 "push button" "^Continue transfer$" 200
wait_until 30 "the dialog stays after Continue transfer" dialog_closed a
wait_until 60 "A's second send does not move after Continue transfer" moving_past a "$(percent_of a)"
ui_shows b label "^Transfer canceled$" && fail "Continue transfer stopped the send"
tail_action a "^Sending$" 2 double_click_at
dialog_settled a
# The dialog's button (the card's stop action under it carries the same name).
ui_point a 30 "push button" "^Stop transfer$" 200 >/dev/null
shot a stop-dialog
actions=$(card_actions a)
ui_double_click a 10 "push button" "^Stop transfer$" 200
wait_until 30 "A's card does not read cancelled" ui_shows a label "^Transfer canceled$"
rest_reached_nothing a "$actions" "" "the rest of the double click on Stop transfer reached the cards"
wait_until 30 "B's card does not read cancelled" ui_shows b label "^Transfer canceled$"
shot a cancelled
shot b cancelled

# ---- 4. Pictures, files and a nested folder.
# A PNG of one colour (magenta), W x H.
png() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
rows = b"".join(b"\0" + b"\xff\x00\xff" * w for _ in range(h))
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
EOF
}
png "$src/rose.png" 640 480
png "$src/tall.png" 300 600
printf 'report\n' >"$src/report.txt"
bundle=$src/Bundle
mkdir -p "$bundle/sub/deep"
printf 'deep\n' >"$bundle/sub/deep/nested.txt"
for i in $(seq -w 1 60); do printf 'entry %s\n' "$i" >"$bundle/entry-$i.txt"; done
paste_and_send "$src/rose.png" "$src/tall.png" "$src/report.txt" "$bundle"
accept_on_b
two_received() { [ "$(ui_count b label "^Received$")" -ge 2 ]; }
wait_until 90 "the pictures do not arrive on B" two_received
wait_until 60 "B's card shows no thumbnails" shows_thumbnails b
shot b completed-thumbnails
nav a "Sent"
wait_until 60 "A's card shows no thumbnails" shows_thumbnails a
shot a completed-thumbnails

# A tile opens the detail page on Media.
read -r tx ty _ < <(magenta b)
click_at b "$tx" "$ty"
ui_point b 30 "push button" "^Media 2$" >/dev/null
ui b | grep -qP "^push button\tMedia 2\t.*checked" || fail "the detail page is not on Media"
wait_until 30 "the detail grid shows no thumbnails" shows_thumbnails b
shot b detail-media
ui_click b 10 "push button" "^Close$"
ui_point b 30 "push button" "^Bundle$" >/dev/null

# A folder row opens it on Folders; the folder expands and pages.
ui_click b 30 "push button" "^Bundle$"
ui_point b 30 "push button" "^Folders 1$" >/dev/null
ui b | grep -qP "^push button\tFolders 1\t.*checked" || fail "the detail page is not on Folders"
ui_click b 30 "list item" "^Bundle$"
ui_point b 30 "list item" "^entry-01\\.txt$" >/dev/null

# Open, show in folder and copy path of a file two folders down.
received=$(find "$work/b/home/pelu" -path '*/Bundle/sub/deep/nested.txt' | head -n 1)
[ -n "$received" ] || fail "B has no nested.txt"
ui_click b 30 "list item" "^sub$"
ui_click b 30 "list item" "^deep$"
read -r nx ny < <(ui_point b 30 "list item" "^nested\\.txt$")
shot b detail-folder-open
click_at b "$nx" "$ny"
wait_until 30 "the file was not opened" grep -qxF "$received" "$work/b/opened"
on_desktop b xdotool mousemove "$nx" "$ny" click 3
ui_click b 10 "menu item" "^Open original location$"
wait_until 30 "the file manager was not asked to show it" grep -qF "ShowItems $(uri "$received")" "$work/b/revealed"
on_desktop b xdotool mousemove "$nx" "$ny" click 3
ui_point b 10 "menu item" "^Copy path$" >/dev/null
shot b detail-menu
ui_click b 10 "menu item" "^Copy path$"
copied() { [ "$(on_desktop b xclip -o -selection clipboard)" = "$received" ]; }
wait_until 20 "the path was not copied" copied

# The folder pages in as the list scrolls (by itself or through "Load more"): at the end the rows
# in view read entry-NN .. entry-60 in order, across the join of the two pages, none twice.
# Rows are read in view only (top to bottom): the tree also holds rows made ahead of the view.
entries() {
  ui b | awk -F'\t' '$1 == "scroll bar" && $3 > 1000 { top = $4; bottom = $4 + $6 }
    $1 == "list item" && $2 ~ /^entry-[0-9]+\.txt$/ { y[$2] = $4 }
    END { for (n in y) if (y[n] >= top && y[n] < bottom) print y[n], substr(n, 7, 2) + 0 }' | sort -n | cut -d' ' -f2
}
page_down() {
  local bx by bw bh
  # A click on the scroll bar's track near its end turns a page down.
  read -r bx by bw bh < <(ui_box b "scroll bar" "")
  [ -n "${bh:-}" ] || fail "the detail list has no scroll bar"
  click_at b $((bx + bw / 2)) $((by + bh - 6))
}
# entries_moved BEFORE: the visible entries are no longer BEFORE (a page turned or more loaded).
entries_moved() { [ "$(entries | tr '\n' ' ')" != "$1" ]; }
for _ in $(seq 1 20); do
  entries | grep -qx 60 && break
  before=$(entries | tr '\n' ' ')
  more=$(ui b | awk -F'\t' '$1 == "scroll bar" && $3 > 1000 { bottom = $4 + $6 }
    $1 == "push button" && $2 == "Load more" { x = $3 + $5 / 2; y = $4 + $6 / 2 }
    END { if (y && y < bottom) print int(x), int(y) }')
  if [ -n "$more" ]; then
    shot b detail-folder-load-more
    # shellcheck disable=SC2086
    click_at b $more
  else
    page_down
  fi
  wait_until 30 "the folder list does not move on from: $before" entries_moved "$before"
done
# One reading of the list for all checks.
shown=$(entries)
rows=$(tr '\n' ' ' <<<"$shown")
[ "$(tail -n 1 <<<"$shown")" = 60 ] || fail "the folder's end reads: $rows"
awk 'NR > 1 && $1 != last + 1 { bad = 1 } { last = $1 } END { exit bad }' <<<"$shown" || fail "the folder's rows are not in order: $rows"
[ "$(head -n 1 <<<"$shown")" -lt 50 ] || fail "the join of the two pages does not show: $rows"
shot b detail-folder-paged

# ---- 5. A's activity lines, in order, for P's offer and the first send.
# check_lines DIRECTION ID: the event line first; each applied status right after the line of
# the record fetched for it; the first applied one waiting with the direction's mark on; the
# last one completed with the mark off and the one completion event.
check_lines() {
  app_log a | sed -n 's/.*\[传输活动\] //p' | /usr/bin/python3 -c '
import re, sys
direction, tid = sys.argv[1], sys.argv[2]
word = "接收" if direction == "receive" else "发送"
mark = "receiveActive" if direction == "receive" else "sendActive"
mine = [l.rstrip("\n") for l in sys.stdin if re.search(r"transferId: %s(,|$)" % tid, l.rstrip("\n"))]
first = "收到新接收记录事件" if direction == "receive" else "收到发送记录变更事件"
assert mine and mine[0] == "%s, transferId: %s" % (first, tid), mine[:2]
applied = [i for i, l in enumerate(mine) if l.startswith("应用状态")]
assert applied, "no applied status"
pattern = re.compile(r"^应用状态, direction: TransferActivityDirection\.%s, transferId: %s, status: (\w+) -> "
                     r"sendActive: (true|false), receiveActive: (true|false), event: (\S+)$" % (direction, tid))
events = []
for i in applied:
    m = pattern.match(mine[i])
    assert m, mine[i]
    assert mine[i - 1] == "%s记录状态, transferId: %s, status: %s" % (word, tid, m.group(1)), (mine[i - 1], mine[i])
    events.append(m)
on = lambda m: m.group(2 if mark == "sendActive" else 3) == "true"
assert events[0].group(1) == "TRANSFER_STATUS_PENDING" and on(events[0]) and events[0].group(4) == "null", mine[applied[0]]
assert events[-1].group(1) == "TRANSFER_STATUS_COMPLETED" and not on(events[-1]), mine[applied[-1]]
done = [m for m in events if m.group(4) == "TransferActivityEvent.%sCompleted" % direction]
assert len(done) == 1 and done[0] is events[-1], [m.group(0) for m in done]
' "$1" "$2" || fail "A's [传输活动] lines of the $1 $2 are not in order"
}
app_log a | grep -qF "[传输活动] Cubit init，开始订阅记录变更事件" || fail "A's activity holder did not start"
r_id=$(app_log a | sed -n 's/.*\[传输活动\] 收到新接收记录事件, transferId: \([0-9]*\).*/\1/p' | head -n 1)
s_id=$(app_log a | sed -n 's/.*\[传输活动\] 收到发送记录变更事件, transferId: \([0-9]*\).*/\1/p' | head -n 1)
[ -n "$r_id" ] && [ -n "$s_id" ] || fail "A's log names no received or sent transfer"
check_lines receive "$r_id"
check_lines send "$s_id"

echo "record pages e2e: ok"
ok=1
