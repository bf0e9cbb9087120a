#!/usr/bin/env bash
# The Transfer page driven as a person would: two copies of the application, each on its own
# Xvfb with its own session bus, HOME, TMPDIR, host name and download folder, in network
# namespaces made for this run and joined by a veth pair (10.246.0.0/24, a range that exists
# only there). Positions come from the accessibility tree (AT-SPI); clipboards by xclip, the
# folder dropped by a real XDND source of ours. Results are read from the screens (AT-SPI), the
# file systems and the clipboards.
#  - A lists B online.
#  - Files copied as a file manager does (x-special/gnome-copied-files) are pasted with Ctrl+V,
#    never clicking the page first, also right after an item's menu was dismissed; a source that
#    can only move is refused; a folder with nested, empty and non-ASCII entries is dropped from a
#    source that proposes a move, and is taken as a copy.
#  - B is picked and the selection sent; B's prompt names A with "3 items · 68.4 KB"; a double
#    click on Accept accepts, and its second click reaches nothing beneath the prompt;
#    B's download folder equals A's sources byte for byte, and A's sources are untouched
#    (content, modification time, inode).
#  - A plain text copied on A and pasted with Ctrl+V becomes the clipboard entry and is sent;
#    B's dialog shows it, and Copy puts it on B's clipboard.
#  - B sends a file from its page to A, accepted on A by a double click as well.
#  - B sends a file and a text together: A shows the text's dialog and the prompt at once, and
#    the first click on the prompt's Accept accepts; the dialog stays until it is closed.
#  - A sends once more and B rejects: B shows "Transfer rejected", nothing is written on B, and
#    A's Sent page shows the send canceled.
# A is light and B dark. With PELU_E2E_SHOT_DIR set, screenshots of both screens (and their
# accessibility trees) are kept there; on a failure they are always kept (the path is printed).
# Namespaces, processes and files are removed on every exit.
#
# usage: transfer_page_e2e.sh <folder with pelu-transfer, pelu-e2e-drag-source, libpelucore.so>
# Exit 77 (skipped) without root, ip(8), unshare, Xvfb, xdotool, xclip, dbus-daemon or the AT-SPI
# bindings.
set -euo pipefail
. "$(dirname "$0")/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
drag=$bin/pelu-e2e-drag-source

skip_without_desktops xclip unshare hostname
[ -x "$app" ] && [ -x "$drag" ] && [ -e "$bin/libpelucore.so" ] || { echo "skipped: no application, drag source and core in $bin"; exit 77; }

run=$$
nsA=pelu-page-a-$run
nsB=pelu-page-b-$run
work=$(mktemp -d /tmp/pelu-page-e2e.XXXXXX)
shots=${PELU_E2E_SHOT_DIR:-}
pids=()
ok=0

core_log() { desktop_core_log "$work" "$1"; }

cleanup() {
  set +e
  if [ "$ok" -ne 1 ]; then
    [ -n "$shots" ] || shots=$(mktemp -d /tmp/pelu-page-e2e-failure.XXXXXX)
    desktops_failure_report "$work" "$shots"
  fi
  stop_processes "${pids[@]}"
  stop_namespace "$nsA"
  stop_namespace "$nsB"
  rm -rf "$work"
}
trap cleanup EXIT

# shot SIDE NAME: the side's screen and its accessibility tree, when they are kept.
shot() {
  [ -n "$shots" ] || return 0
  desktop_shot "$1" "$shots/$2.png"
  on_desktop "$1" /usr/bin/python3 "$(dirname "$0")/tools/atspi_find.py" --dump >"$shots/$2.txt"
}

veth_pair "$nsA" "$nsB" "pg$run" 10.246.0
desktop_start a "$nsA" "$work"
desktop_start b "$nsB" "$work"

# Each side is its own machine: its own host name, which is the name its peers see.
name_a=pelu-desk-a
name_b=pelu-desk-b
# The application's own PID is kept (the shell before it writes it, then becomes it), so that
# the clean-up ends the application itself.
start_app() {
  local side=$1 host=$2 dir=$work/$1
  mkdir -p "$dir/home/pelu/Downloads"
  on_desktop "$side" unshare --uts -- sh -c 'hostname "$1" && echo $$ >"$2/app.pid" &&
    exec env HOME="$2/home/pelu" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QUICK_CONTROLS_STYLE=Basic \
      "$3" >"$2/app.out" 2>"$2/app.err"' sh "$host" "$dir" "$app" &
  wait_until 20 "$side's application did not start" test -s "$dir/app.pid"
  pids+=("$(cat "$dir/app.pid")")
}
# B's user chose the dark appearance earlier, so the screenshots show both.
mkdir -p "$work/b/home/pelu/Documents"
echo '{"theme_preference": {"preference": "dark"}}' >"$work/b/home/pelu/Documents/pelu_state.json"
start_app a "$name_a"
start_app b "$name_b"
core_up() { desktop_core_started "$work" "$1" >/dev/null; }
wait_until 60 "A's core did not start" core_up a
wait_until 60 "B's core did not start" core_up b
read -r a_id _ < <(desktop_core_started "$work" a)
read -r b_id _ < <(desktop_core_started "$work" b)
wait_until 90 "A's core did not link B" desktop_core_links "$work" a "$b_id"

# A lists B online: its row is on the page, named by B's host name.
atspi_point a 60 "$name_b" --role "push button" >/dev/null || fail "A's page does not list B ($name_b)"
atspi_point a 30 online --role label >/dev/null || fail "A does not show B online"
shot a devices

# The sources: two files (one with a non-ASCII name) and a folder with nested, empty and
# non-ASCII entries; 70,017 bytes in all.
src=$work/a/home/sources
mkdir -p "$src/Ordner é/sub/tief" "$src/Ordner é/leer"
printf 'alpha\n' >"$src/notes.txt"
head -c 70000 /dev/urandom >"$src/Überblick 1.bin"
printf 'nested\n' >"$src/Ordner é/sub/tief/ü-datei.txt"
printf 'top\n' >"$src/Ordner é/oben.txt"
state_of_sources() { (cd "$src" && find . -printf '%p %i %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(state_of_sources)

# The tree below a folder: kinds, names and contents.
tree_of() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort); }
downloads_a=$work/a/home/pelu/Downloads
downloads_b=$work/b/home/pelu/Downloads

# press SIDE SECONDS NAME [atspi_find.py options]: a click on the named control once it shows.
press() {
  local side=$1 seconds=$2 name=$3 x y
  shift 3
  read -r x y < <(atspi_point "$side" "$seconds" "$name" "$@") || fail "$side shows no \"$name\""
  click_at "$side" "$x" "$y"
}
# Looks on the side's screen for a passing text (a toast) from before the action that shows it
# until DEADLINE seconds later: watch_for SIDE DEADLINE NAME, then the action, then watched.
watch_for() {
  atspi_point "$1" "$2" "$3" >/dev/null &
  watcher=$!
}
watched() { wait "$watcher" || fail "$1"; }
not_shown() { ! atspi_point "$1" 0 "${@:2}" >/dev/null; }
# prompt_has SIDE LABEL: a label of that name shows on the side's prompt card (380 wide at 400
# from the window's right edge, 14 from its top, about 124 high).
prompt_has() {
  local side=$1 label=$2 fx fy fw fh x y
  read -r fx fy fw fh < <(atspi_point "$side" 10 "Pelu Transfer" --role frame --extents) || return 1
  while read -r x y; do
    if [ "$x" -ge $((fx + fw - 400)) ] && [ "$x" -le $((fx + fw - 20)) ] &&
      [ "$y" -ge $((fy + 14)) ] && [ "$y" -le $((fy + 160)) ]; then
      return 0
    fi
  done < <(atspi_point "$side" 0 "$label" --role label --all)
  return 1
}
# accept_by_double_click SIDE: with a file on the side's clipboard, a double click on its prompt's
# Accept: the prompt goes, and the rest of the double click reaches nothing beneath (the page's
# Paste there neither takes the file in, nor adds it, nor finds no path), as the page shows once
# the application has handled the input after it. (Its "Transfer accepted" may give way to
# "Receive complete" at once for a small transfer.)
accept_by_double_click() {
  local side=$1 x y
  printf 'decoy\n' >"$work/$side/home/lockvogel.txt"
  copy_files "$side" "$work/$side/home/lockvogel.txt"
  read -r x y < <(prompt_point "$side" 10 "Accept" --role "push button" --enabled) || fail "$side's prompt shows no Accept"
  double_click_at "$side" "$x" "$y"
  wait_until 30 "$side's prompt did not close" prompt_gone "$side" "Accept" --role "push button"
  input_taken "$side"
  ! pasted_beneath "$side" || fail "the rest of the double click on $side's Accept reached the page"
}
# pasted_beneath SIDE: a paste is taking the file in (the drop zone's controls, Paste among them,
# are off meanwhile), has added it, or found no path.
pasted_beneath() {
  not_shown "$1" Paste --role "push button" --enabled || ! not_shown "$1" "lockvogel" --role label --contains ||
    ! not_shown "$1" "No recognizable file path in the clipboard"
}
# offer_on SIDE FROM_ID FILES: the id of the transfer the side's core was offered by FROM_ID.
offer_on() { core_log "$1" | sed -n "s/.* \[transfer\] transfer \([0-9]*\) offered by $2: $3 files,.*/\1/p" | tail -n 1; }
# status_is SIDE ID DIRECTION PEER STATUS: the side's core put the transfer in that state
# (STATUS is the status's name, optionally followed by its reason's number).
status_is() { core_log "$1" | grep -qE "\[transfer\] transfer $2 \($3 $4\): $5( |$)"; }

# Files copied as a file manager does, then Ctrl+V on the page (never clicked first).
copy_files a "$src/notes.txt"
paste a
atspi_point a 30 notes --role label >/dev/null || fail "the pasted \"notes\" is not in the selection"
# The item's menu opened and dismissed with Escape: the next Ctrl+V still reaches the page.
read -r nx ny < <(atspi_point a 10 notes --role label)
on_desktop a xdotool mousemove "$nx" "$ny" click 3
atspi_point a 10 Delete --role "menu item" >/dev/null || fail "the item's menu did not open"
app_keys a Escape
wait_until 10 "the item's menu did not close" not_shown a Delete --role "menu item"
copy_files a "$src/Überblick 1.bin"
paste a
atspi_point a 30 "Überblick 1" --role label >/dev/null || fail "Ctrl+V after the item's menu added nothing"
# Transfer in the sidebar clicked twice while on the page, then Ctrl+V at once, as a hurried
# user does: the page still has the keys. The file goes again by its menu's Delete.
hurried=$work/a/home/hurried
mkdir -p "$hurried"
printf 'in a hurry\n' >"$hurried/eilig.txt"
copy_files a "$hurried/eilig.txt"
read -r tx ty < <(atspi_point a 10 Transfer --role "push button") || fail "A shows no sidebar entry Transfer"
click_at a "$tx" "$ty"
click_at a "$tx" "$ty"
paste a
atspi_point a 30 eilig --role label >/dev/null || fail "Ctrl+V after two clicks on Transfer in the sidebar added nothing"
read -r ex ey < <(atspi_point a 10 eilig --role label)
on_desktop a xdotool mousemove "$ex" "$ey" click 3
press a 10 Delete --role "menu item"
wait_until 20 "the hurried paste's file stayed after Delete" not_shown a eilig --role label

# drag_to_page ACTIONS OUT PATH: PATH dragged by a real XDND source offering ACTIONS (the first
# is the one it proposes) onto the drop zone: press on the source, move over the page (each
# step waits until the pointer is there), release. The source's lines go to OUT; it keeps
# running (a later source shows over it) until the clean-up.
# last_answer_is ACTION OUT: the drop zone's latest answer to the source was ACTION.
last_answer_is() { [ "$(grep '^over ' "$2" | tail -n 1)" = "over $1" ]; }
drag_to_page() {
  local actions=$1 out=$2 path=$3 px py step
  on_desktop a "$drag" --at 0,0 --actions "$actions" "$path" >"$out" &
  pids+=($!)
  wait_until 20 "the drag source did not show" grep -q '^ready' "$out"
  read -r px py < <(atspi_point a 10 "Add files" --role "push button")
  on_desktop a xdotool mousemove 60 30 mousedown 1
  for step in "150 100" "$((px - 60)) $((py - 20))" "$((px - 10)) $((py - 5))" "$px $py"; do
    on_desktop a xdotool mousemove --sync $step
  done
  [ "$actions" = move ] || wait_until 20 "the page did not take the drag as a copy" last_answer_is copy "$out"
  [ "$actions" = move ] || shot a drag-over
  on_desktop a xdotool mouseup 1
  wait_until 20 "the drop did not end" grep -q '^dropped' "$out"
}

# A source that can only move (a file manager's drag within one disk, say) is refused: the
# zone never answers, the drop ends with no action, nothing is added.
moveonly=$work/a/home/moveonly
mkdir -p "$moveonly"
printf 'stays here\n' >"$moveonly/nur-verschieben.txt"
drag_to_page move "$work/drag-move.out" "$moveonly/nur-verschieben.txt"
grep -qE '^over (copy|move|link)' "$work/drag-move.out" && fail "a move-only drag was answered: $(grep '^over' "$work/drag-move.out" | tr '\n' ' ')"
grep -qx 'dropped none' "$work/drag-move.out" || fail "a move-only drop was taken as: $(grep '^dropped' "$work/drag-move.out")"

# The folder, from a source offering copy and move that proposes a move: the answers to its
# moves and to the drop are copies.
drag_to_page move,copy "$work/drag.out" "$src/Ordner é"
last_answer_is copy "$work/drag.out" || fail "the page answered the drag as: $(grep '^over' "$work/drag.out" | tr '\n' ' ')"
grep -qx 'dropped copy' "$work/drag.out" || fail "the drop was taken as: $(grep '^dropped' "$work/drag.out")"
atspi_point a 30 "Ordner é" --role label >/dev/null || fail "the dropped folder is not in the selection"
not_shown a nur-verschieben --role label || fail "the refused move-only drop was added"
[ -f "$moveonly/nur-verschieben.txt" ] || fail "the move-only source's file is gone"
shot a selection

# Pick B and send: A says where it went, B's prompt names A with the count and size.
press a 10 "$name_b" --role "push button"
watch_for a 60 "Sent 3 item(s) to $name_b"
press a 20 "Send" --contains --role "push button" --enabled
watched "A did not show \"Sent 3 item(s) to $name_b\""
offered() { [ -n "$(offer_on b "$a_id" 4)" ]; }
wait_until 60 "B's core was not offered the four files" offered
first=$(offer_on b "$a_id" 4)
wait_until 60 "B's prompt does not name A ($name_a)" prompt_has b "$name_a"
wait_until 10 "B's prompt does not read \"3 items · 68.4 KB\"" prompt_has b "3 items · 68.4 KB"
shot a sent
shot b prompt
accept_by_double_click b
wait_until 120 "B did not complete the first transfer" status_is b "$first" from "$a_id" TRANSFER_STATUS_COMPLETED
[ "$(tree_of "$downloads_b")" = "$(tree_of "$src")" ] ||
  fail "B's download folder differs from A's sources: $(diff <(tree_of "$src") <(tree_of "$downloads_b"))"
[ "$(state_of_sources)" = "$before" ] || fail "A's sources changed: $(diff <(echo "$before") <(state_of_sources))"
shot b received

# A plain text copied on A becomes the clipboard entry and is sent; B shows it and copies it.
text=$'Zeile eins – ü <b>fett</b> 😀\nzweite Zeile'
put_on_clipboard a text/plain "$text"
paste a
atspi_point a 30 "Clipboard text" --role "push button" >/dev/null || fail "the pasted text is not the clipboard entry"
atspi_point a 10 "Zeile eins – ü <b>fett</b> 😀 · 41 chars" --role label >/dev/null || fail "the clipboard entry does not show the text's first line"
shot a clipboard-entry
press a 10 "$name_b" --role "push button"
watch_for a 60 "Sent to $name_b"
press a 20 "Send clipboard text" --role "push button" --enabled
watched "A did not show \"Sent to $name_b\""
atspi_point b 60 "Clipboard text from $name_a" --role label >/dev/null || fail "B shows no clipboard dialog from A"
atspi_point b 10 "$text" >/dev/null || fail "B's clipboard dialog does not show the text"
shot b clipboard-dialog
watch_for b 30 "Copied to clipboard"
press b 10 "Copy" --role "push button"
watched "B did not show \"Copied to clipboard\""
wait_until 20 "B's clipboard does not hold the text" clipboard_holds b UTF8_STRING "$text"
wait_until 20 "B's clipboard dialog stayed after Copy" not_shown b "Clipboard text from $name_a" --role label

# send_file SENDER RECEIVER PATH SIZE: PATH copied on the sender's desktop, pasted on its page
# and sent to the receiver, whose prompt then names the sender with "1 items · SIZE". Sets
# offer to the receiver's id of the transfer.
send_file() {
  local from=$1 to=$2 path=$3 size=$4 from_name from_id to_name stem before
  eval "from_name=\$name_$from from_id=\$${from}_id to_name=\$name_$to"
  stem=$(basename "$path")
  stem=${stem%.*}
  before=$(offer_on "$to" "$from_id" 1)
  copy_files "$from" "$path"
  paste "$from"
  atspi_point "$from" 30 "$stem" --role label >/dev/null || fail "the pasted file is not in $from's selection"
  press "$from" 30 "$to_name" --role "push button"
  press "$from" 20 "Send" --contains --role "push button" --enabled
  wait_until 60 "$to's core was not offered $path" new_offer "$to" "$from_id" "$before"
  offer=$(offer_on "$to" "$from_id" 1)
  wait_until 60 "$to's prompt does not name $from ($from_name)" prompt_has "$to" "$from_name"
  wait_until 10 "$to's prompt does not read \"1 items · $size\"" prompt_has "$to" "1 items · $size"
}
new_offer() { [ "$(offer_on "$1" "$2" 1)" != "$3" ]; }

# B sends a file from its page to A; A accepts.
back=$work/b/home/sources
mkdir -p "$back"
printf 'zurück von B\n' >"$back/rückweg.txt"
send_file b a "$back/rückweg.txt" "14 B"
shot a prompt-from-b
accept_by_double_click a
wait_until 120 "A did not complete B's transfer" status_is a "$offer" from "$b_id" TRANSFER_STATUS_COMPLETED
[ "$(tree_of "$downloads_a")" = "$(tree_of "$back")" ] ||
  fail "A's download folder differs from B's file: $(diff <(tree_of "$back") <(tree_of "$downloads_a"))"

# B sends a file and a text together: A shows the received text's dialog and the prompt at once,
# and the first click on the prompt's Accept accepts (the prompt lies over the dialog's scrim);
# the dialog stays until it is closed.
printf 'mit Notiz\n' >"$back/zusammen.txt"
note="Notiz zur Datei"
before_offer=$(offer_on a "$b_id" 1)
put_on_clipboard b text/plain "$note"
paste b
atspi_point b 30 "Clipboard text" --role "push button" >/dev/null || fail "the pasted note is not B's clipboard entry"
copy_files b "$back/zusammen.txt"
paste b
atspi_point b 30 zusammen --role label >/dev/null || fail "the pasted file is not in B's selection"
press b 30 "$name_a" --role "push button"
press b 20 "Send" --contains --role "push button" --enabled
wait_until 60 "A's core was not offered the file sent with the note" new_offer a "$b_id" "$before_offer"
together=$(offer_on a "$b_id" 1)
atspi_point a 60 "Clipboard text from $name_b" --role label >/dev/null || fail "A shows no clipboard dialog from B"
wait_until 60 "A's prompt does not name B ($name_b) over the clipboard dialog" prompt_has a "$name_b"
shot a prompt-over-clipboard-dialog
prompt_press a 10 "Accept" --role "push button" --enabled
wait_until 120 "the first click on A's Accept over the clipboard dialog did not accept" \
  status_is a "$together" from "$b_id" TRANSFER_STATUS_COMPLETED
not_shown a "Clipboard text from $name_b" --role label && fail "the click on A's Accept reached the clipboard dialog"
press a 10 "Close" --role "push button"
wait_until 20 "A's clipboard dialog stayed after Close" not_shown a "Clipboard text from $name_b" --role label
[ "$(cat "$downloads_a/zusammen.txt")" = "mit Notiz" ] || fail "A did not receive the file sent with the note"

# A sends once more; B rejects: B says so, A's core learns the refusal, B writes nothing.
received_b=$(tree_of "$downloads_b")
printf 'not wanted\n' >"$src/abgelehnt.txt"
send_file a b "$src/abgelehnt.txt" "11 B"
third=$offer
watch_for b 30 "Transfer rejected"
prompt_press b 10 "Reject" --role "push button" --enabled
watched "B did not show \"Transfer rejected\""
shot b rejected
shot a rejected-sender
third_a=$(core_log a | sed -n "s/.* \[transfer\] transfer \([0-9]*\) offered to $b_id: 1 files, 11 bytes$/\1/p" | tail -n 1)
[ -n "$third_a" ] || fail "A's core did not offer the third transfer"
# Cancelled with the reason "the receiver rejected" (3) on both sides.
wait_until 60 "A's core did not learn the refusal" status_is a "$third_a" to "$b_id" "TRANSFER_STATUS_CANCELLED 3"
status_is b "$third" from "$a_id" "TRANSFER_STATUS_CANCELLED 3" || fail "B's core did not cancel the rejected transfer"
[ "$(tree_of "$downloads_b")" = "$received_b" ] || fail "B wrote files of the rejected transfer"
# The sender sees it on its Sent page: the rejected send's card reads "Transfer canceled".
press a 10 Sent --role label
atspi_point a 60 "Transfer canceled" --role label >/dev/null || fail "A's Sent page does not show the rejected send as canceled"
shot a sent-page

echo "transfer page e2e: ok"
ok=1
