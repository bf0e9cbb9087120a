#!/usr/bin/env bash
# Folders of 22,000 files (20,000 empty, 2,000 small, in nested folders) both ways between the
# application and a pelu-peer, each process under a soft limit of 1024 open files (the default of
# many desktop sessions). The application runs on its own desktop (Xvfb, session bus) in one
# network namespace, the peer in another, the two joined by a veth pair (10.249.0.0/24, a range
# that exists only there); the peer links to the application's core.
#  - The peer sends its folder; the prompt's Accept is pressed as a user would; the transfer ends
#    COMPLETED, the Received page's card reads "Received", and the download folder holds the
#    whole tree, byte for byte, with no part file left and nothing deleted.
#  - The folder is copied as a file manager does, pasted on the Transfer page, the peer picked and
#    Send pressed; the peer (accepting every offer) gets the whole tree, both sides record the
#    send COMPLETED and the Sent page's card reads "Sent".
#  - The peer sends 22,000 pictures as a phone sends its gallery (2,000 small PNGs, the rest
#    empty); they arrive as above, the card shows thumbnails, and a tile opens the detail page,
#    whose grid shows thumbnails while it is scrolled down through many of its pages.
# The application stays under the limit throughout (its console and logs never read "Too many
# open files"); the most descriptors it held is printed.
# Namespaces, processes and files are removed on every exit.
#
# usage: app_many_files_e2e.sh <folder with pelu-transfer, pelu-peer, libpelucore.so>
# Exit 77 (skipped) without root, ip(8), Xvfb, xdotool, xclip, dbus-daemon or the AT-SPI bindings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
peer=$bin/pelu-peer

skip_without_desktops xclip
[ -x "$app" ] && [ -x "$peer" ] && [ -e "$bin/libpelucore.so" ] || { echo "skipped: no application, pelu-peer and core in $bin"; exit 77; }

run=$$
nsA=pelu-many-a-$run
nsB=pelu-many-b-$run
work=$(mktemp -d /tmp/pelu-many-e2e.XXXXXX)
limit=1024
pids=()
app_pid=
peak=0
ok=0

core_log() { desktop_core_log "$work" a; }

cleanup() {
  set +e
  if [ "$ok" -ne 1 ]; then
    shots=$(mktemp -d /tmp/pelu-many-e2e-failure.XXXXXX)
    desktop_shot a "$shots/failure.png"
    echo "screenshot of the failure: $shots/failure.png"
    echo "----- console (tail)"
    tail -n 20 "$work/a/app.err" 2>/dev/null
    echo "----- core log (tail)"
    core_log | tail -n 20
    echo "----- peer (tail)"
    grep -v '^progress ' "$work/peer.out" 2>/dev/null | tail -n 15
  fi
  stop_processes "${pids[@]}"
  stop_namespace "$nsA"
  stop_namespace "$nsB"
  rm -rf "$work"
}
trap cleanup EXIT

# many_files FOLDER TAG: 22,000 files under FOLDER: 20,000 empty and 2,000 of about 1 KiB
# (their bytes depend on TAG), 1,000 to a folder, in folders two deep.
many_files() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import os, sys
root, tag = sys.argv[1], sys.argv[2]
for i in range(22000):
    folder = os.path.join(root, "g%d" % (i % 2), "d%02d" % (i % 22))
    if i < 22:
        os.makedirs(folder)
    with open(os.path.join(folder, "f%05d" % i), "wb") as f:
        if i >= 20000:
            f.write(("%s %d\n" % (tag, i)).encode() * 100)
EOF
}
# many_pictures FOLDER: 22,000 pictures IMG_00000.png.. as a phone's gallery: every eleventh a
# magenta PNG of 64 x 48 pixels (2,000), the others empty.
many_pictures() {
  /usr/bin/python3 - "$1" <<'EOF'
import os, struct, sys, zlib
root = sys.argv[1]
os.makedirs(root)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
w, h = 64, 48
rows = b"".join(b"\0" + b"\xff\x00\xff" * w for _ in range(h))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
for i in range(22000):
    with open(os.path.join(root, "IMG_%05d.png" % i), "wb") as f:
        if i % 11 == 0:
            f.write(png)
EOF
}
# pictures_in FOLDER: names and sizes of the IMG_ pictures directly in it and their digests.
pictures_in() {
  (cd "$1" && find . -maxdepth 1 -name 'IMG_*' -printf '%y %p %s\n' | LC_ALL=C sort &&
    find . -maxdepth 1 -name 'IMG_*' -size +0 -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
# tree_of FOLDER: kinds, names and sizes below it and the digests of the files that have bytes.
tree_of() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %p\n' -o -printf '%y %p %s\n' \) | LC_ALL=C sort &&
    find . -type f -size +0 -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

# under_limit: the application runs, under the soft limit; the most descriptors it held so far
# is kept in peak.
under_limit() {
  local n
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
  n=$(find "/proc/$app_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  [ "$n" -le "$peak" ] || peak=$n
}
# app_status_is ID DIRECTION STATUS: the application's core put the transfer in that state.
app_status_is() { core_log | grep -qE "\[transfer\] transfer $1 \($2 [0-9a-f]+\): $3( |$)"; }
# app_ends ID DIRECTION: the transfer has ended COMPLETED, FAILED or CANCELLED (sampling the
# application's descriptors meanwhile).
app_ends() {
  under_limit
  app_status_is "$1" "$2" 'TRANSFER_STATUS_(COMPLETED|FAILED|CANCELLED)'
}

veth_pair "$nsA" "$nsB" "mf$run" 10.249.0
desktop_start a "$nsA" "$work"

# The application's own PID is kept (the shell before it writes it, lowers its limit, then
# becomes it).
mkdir -p "$work/a/home/pelu/Downloads"
on_desktop a sh -c 'echo $$ >"$1/app.pid" && ulimit -Sn "$2" &&
  exec env HOME="$1/home/pelu" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QUICK_CONTROLS_STYLE=Basic \
    "$3" >"$1/app.out" 2>"$1/app.err"' sh "$work/a" "$limit" "$app" &
wait_until 20 "the application did not start" test -s "$work/a/app.pid"
app_pid=$(cat "$work/a/app.pid")
pids+=("$app_pid")
core_up() { desktop_core_started "$work" a >/dev/null; }
wait_until 60 "the application's core did not start" core_up
grep -qE "^Max open files +$limit " "/proc/$app_pid/limits" || fail "the application does not run under a limit of $limit open files"
read -r a_id _ < <(desktop_core_started "$work" a)
a_port=$(core_log | sed -n 's/.*\[peers\] listening on port \([0-9]*\).*/\1/p' | tail -n 1)

# The peer, under the same limit, accepting every offer.
mkfifo "$work/peer.in"
ip netns exec "$nsB" sh -c 'ulimit -Sn "$1" && exec "$2" --home "$3" --name "Peer P" --auto-accept' sh \
  "$limit" "$peer" "$work/peer-home" <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
pids+=($!)
exec 7>"$work/peer.in"
wait_until 30 "the peer did not start" grep -q '^ready ' "$work/peer.out"
p_id=$(sed -n 's/^ready peer=\([0-9a-f]*\) .*/\1/p' "$work/peer.out")
echo "connect $a_id $a_port 10.249.0.1" >&7
p_linked() { echo devices >&7; grep -q "id=$a_id .*status=CONNECTION_STATUS_CONNECTED" "$work/peer.out"; }
wait_until 60 "the peer did not link to the application" p_linked

# press SECONDS NAME [atspi_find.py options]: a click on the named control once it shows.
press() {
  local seconds=$1 name=$2 x y
  shift 2
  read -r x y < <(atspi_point a "$seconds" "$name" "$@") || fail "the application shows no \"$name\""
  click_at a "$x" "$y"
}
# magenta: the magenta of the pictures shows on the page, right of the sidebar; prints "X Y N".
magenta() {
  on_desktop a import -window root -depth 8 ppm:- |
    /usr/bin/python3 "$here/tools/screen_pixels.py" find --colour FF00FF --tol 30 --box 230,0,1050,860
}
shows_thumbnails() { local n; n=$(magenta | cut -d' ' -f3); [ -n "$n" ] && [ "$n" -ge 2000 ]; }
# last_tile: the number of the last picture tile that shows.
last_tile() {
  on_desktop a /usr/bin/python3 "$here/tools/atspi_list.py" |
    awk -F'\t' '$1 == "push button" && $2 ~ /^IMG_[0-9]+\.png$/ { n = substr($2, 5, 5) + 0; if (n > m) m = n } END { print m + 0 }'
}
grid_past() { [ "$(last_tile)" -gt "$1" ]; }
# card_reads TEXT: a label of that text shows on the page, right of the sidebar (whose entries
# carry the same words as a finished card's title).
card_reads() {
  local x y
  while read -r x y; do
    [ "$x" -lt 400 ] || return 0
  done < <(atspi_point a 0 "$1" --role label --all)
  return 1
}

# ---- The peer's folder to the application.
from_peer=$work/peer-files/Viele
many_files "$from_peer" peer
before_peer=$(tree_of "$from_peer")
echo "send $from_peer --to $a_id" >&7
wait_until 60 "the peer's send was not taken" grep -q '^ok send id=' "$work/peer.out"
offered() { core_log | grep -qE "\[transfer\] transfer [0-9]+ offered by $p_id: 22000 files,"; }
wait_until 90 "the application's core was not offered the 22,000 files" offered
received=$(core_log | sed -n "s/.* \[transfer\] transfer \([0-9]*\) offered by $p_id: 22000 files,.*/\1/p" | tail -n 1)
prompt_press a 60 "Accept" --role "push button" --enabled
wait_until 300 "the received transfer did not end" app_ends "$received" from
app_status_is "$received" from TRANSFER_STATUS_COMPLETED ||
  fail "the received transfer ended $(core_log | grep -E "\[transfer\] transfer $received \(" | tail -n 1)"
downloads=$work/a/home/pelu/Downloads
[ "$(tree_of "$downloads/Viele")" = "$before_peer" ] ||
  fail "the download folder differs from the peer's folder: $(diff <(echo "$before_peer") <(tree_of "$downloads/Viele") | head -n 10)"
[ -z "$(find "$downloads" -name '*.pelu-part' -print -quit)" ] || fail "part files are left in the download folder"
press 10 "Received" --role "push button"
wait_until 60 "the Received page's card does not read \"Received\"" card_reads Received
under_limit
echo "received 22000 files; the application held at most $peak descriptors"

# ---- The application's folder to the peer, from the Transfer page.
to_peer=$work/a/home/sources/Menge
many_files "$to_peer" app
before_app=$(tree_of "$to_peer")
press 20 "Transfer" --role "push button"
copy_files a "$to_peer"
paste a
atspi_point a 30 Menge --role label >/dev/null || fail "the pasted folder is not in the selection"
press 30 "Peer P" --role "push button"
press 60 "Send" --contains --role "push button" --enabled
sent_offered() { core_log | grep -qE "\[transfer\] transfer [0-9]+ offered to $p_id: 22000 files,"; }
wait_until 90 "the application's core did not offer the 22,000 files" sent_offered
sent=$(core_log | sed -n "s/.* \[transfer\] transfer \([0-9]*\) offered to $p_id: 22000 files,.*/\1/p" | tail -n 1)
wait_until 300 "the sent transfer did not end" app_ends "$sent" to
app_status_is "$sent" to TRANSFER_STATUS_COMPLETED ||
  fail "the sent transfer ended $(core_log | grep -E "\[transfer\] transfer $sent \(" | tail -n 1)"
p_done() { grep -qE "^record received id=[0-9]+ peer=$a_id status=TRANSFER_STATUS_COMPLETED " "$work/peer.out"; }
wait_until 60 "the peer did not record the transfer COMPLETED" p_done
[ "$(tree_of "$work/peer-home/Downloads/Menge")" = "$before_app" ] ||
  fail "the peer's download folder differs from the sent folder: $(diff <(echo "$before_app") <(tree_of "$work/peer-home/Downloads/Menge") | head -n 10)"
[ "$(tree_of "$to_peer")" = "$before_app" ] || fail "the sent folder changed"
press 10 "Sent" --role "push button"
wait_until 60 "the Sent page's card does not read \"Sent\"" card_reads Sent
under_limit

# ---- A phone's gallery of 22,000 pictures to the application: thumbnails on the card and on
# the detail page's Media grid, which is scrolled down through many of its pages.
gallery=$work/peer-files/Galerie
many_pictures "$gallery"
before_gallery=$(pictures_in "$gallery")
press 10 "Received" --role "push button"
echo "send-media $gallery --to $a_id" >&7
wait_until 60 "the peer's gallery send was not taken" grep -q '^ok send-media id=' "$work/peer.out"
gallery_offered() { [ "$(core_log | grep -cE "\[transfer\] transfer [0-9]+ offered by $p_id: 22000 files,")" -ge 2 ]; }
wait_until 90 "the application's core was not offered the 22,000 pictures" gallery_offered
pictures=$(core_log | sed -n "s/.* \[transfer\] transfer \([0-9]*\) offered by $p_id: 22000 files,.*/\1/p" | tail -n 1)
# The prompt's Accept, not the card's beneath the prompt.
two_accepts() { [ "$(atspi_point a 1 "Accept" --role "push button" --enabled --all | grep -c .)" -ge 2 ]; }
wait_until 60 "the prompt and the card do not both offer Accept" two_accepts
prompt_press a 5 "Accept" --role "push button" --enabled
wait_until 300 "the gallery transfer did not end" app_ends "$pictures" from
app_status_is "$pictures" from TRANSFER_STATUS_COMPLETED ||
  fail "the gallery transfer ended $(core_log | grep -E "\[transfer\] transfer $pictures \(" | tail -n 1)"
[ "$(pictures_in "$downloads")" = "$before_gallery" ] ||
  fail "the download folder differs from the gallery: $(diff <(echo "$before_gallery") <(pictures_in "$downloads") | head -n 10)"
[ -z "$(find "$downloads" -name '*.pelu-part' -print -quit)" ] || fail "part files are left in the download folder"
wait_until 60 "the gallery's card shows no thumbnails" shows_thumbnails
read -r tx ty _ < <(magenta)
click_at a "$tx" "$ty"
atspi_point a 30 "Transfer details" --role label >/dev/null || fail "the detail page does not open"
atspi_point a 30 IMG_00000.png --role "push button" >/dev/null || fail "the detail page does not show the pictures"
wait_until 60 "the detail grid shows no thumbnails" shows_thumbnails
# Each round turns the grid down by many rows: new tiles, new thumbnails, pages loaded on the way.
read -r fx fy fw fh < <(atspi_point a 10 "Pelu Transfer" --role frame --extents) || fail "no application window"
last=$(last_tile)
for _ in 1 2 3 4 5 6; do
  on_desktop a xdotool mousemove $((fx + fw * 3 / 5)) $((fy + fh / 2)) click --repeat 25 --delay 40 5
  wait_until 60 "the detail grid does not move past tile $last" grid_past "$last"
  wait_until 60 "the detail grid shows no thumbnails past tile $last" shows_thumbnails
  under_limit
  last=$(last_tile)
done
echo "scrolled the detail grid to tile $last; the application held at most $peak descriptors"

# Nothing of the application ran out of descriptors on the way, not even where a failure shows
# no more than a type icon.
app_log() { cat "$work/a/home/pelu/Documents/logs/app"/*/app.log 2>/dev/null || true; }
! { cat "$work/a/app.out" "$work/a/app.err"; app_log; core_log; } | grep -i -m 3 'too many open files' ||
  fail "the application ran out of descriptors"

echo "app many files e2e: ok (the application held at most $peak of $limit descriptors)"
ok=1
