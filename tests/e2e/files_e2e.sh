#!/usr/bin/env bash
# Files and previews between two real cores. Each side is a pelu-e2e-files-peer (files, bridge,
# send use case and core in one process) in a network namespace made for this run; the two are
# joined by a veth pair (10.245.0.0/24, a range that exists only there). The receiver runs on a
# private session bus with a fake file manager.
#  A sends six JPEGs (one stored sideways with an EXIF turn), a HEIC, a video and a text with
#  covers; B accepts. The files arrive byte for byte and A's sources are untouched (content,
#  modification time, inode). Four previews are bound and A's record names existing files; A's
#  outgoing preview folder is empty. On B the record's preview data (a card's worth: four photos
#  and the text) name existing files, a re-check of availability gives the same data, the item
#  pages name all nine, each medium gets an upright thumbnail of 240 pixels on its long side, and
#  revealing a received file calls ShowItems on the file manager.
# Namespaces, processes and files are removed on every exit.
#
# usage: files_e2e.sh <folder with pelu-e2e-files-peer and libpelucore.so> <fake_file_manager.py>
# Exit 77 (skipped) without root, ip(8), dbus-run-session, python3-dbus or ffmpeg.
set -euo pipefail
. "$(dirname "$0")/e2e_lib.sh"

bin=${1:?folder with pelu-e2e-files-peer}
file_manager=${2:?fake file manager}
peer=$bin/pelu-e2e-files-peer

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
  echo "skipped: needs root and ip(8) for network namespaces"
  exit 77
fi
for tool in dbus-run-session dbus-send ffmpeg; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
/usr/bin/python3 -c "import dbus, gi" 2>/dev/null || { echo "skipped: no python3-dbus / python3-gi"; exit 77; }
[ -x "$peer" ] && [ -e "$bin/libpelucore.so" ] || { echo "skipped: no files peer and core in $bin"; exit 77; }

run=$$
nsA=pelu-files-a-$run
nsB=pelu-files-b-$run
work=$(mktemp -d /tmp/pelu-files-e2e.XXXXXX)
pids=()
ok=0

cleanup() {
  set +e
  exec 7>&- 8>&-
  stop_processes "${pids[@]}"
  ip netns del "$nsA" 2>/dev/null
  ip netns del "$nsB" 2>/dev/null
  if [ "$ok" -ne 1 ]; then
    for side in a b; do
      echo "----- $side: output"
      cat "$work/$side.out" 2>/dev/null
      echo "----- $side: errors (tail)"
      tail -n 30 "$work/$side.err" 2>/dev/null
      echo "----- $side: core log (tail)"
      cat "$work/$side-home"/Documents/logs/core/*/core.log 2>/dev/null | tail -n 30
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

veth_pair "$nsA" "$nsB" "fl$run" 10.245.0

mkdir -p "$work/a-home" "$work/b-home" "$work/a-tmp" "$work/b-tmp" "$work/src" "$work/download"
mkfifo "$work/a.in" "$work/b.in"
# The outputs exist before the peers start, so reading them never races their redirections.
: >"$work/a.out"; : >"$work/a.err"; : >"$work/b.out"; : >"$work/b.err"
ip netns exec "$nsA" env HOME="$work/a-home" TMPDIR="$work/a-tmp" QT_QPA_PLATFORM=offscreen \
  "$peer" <"$work/a.in" >"$work/a.out" 2>"$work/a.err" &
pids+=($!)
# B: its own session bus with the fake file manager on it before the peer starts.
ip netns exec "$nsB" env HOME="$work/b-home" TMPDIR="$work/b-tmp" QT_QPA_PLATFORM=offscreen \
  dbus-run-session -- bash -c '
    /usr/bin/python3 "$1" "$2" & fm=$!
    for i in $(seq 600); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.FileManager1 2>/dev/null | grep -q true && break
      sleep 0.1
    done
    "$3"; rc=$?; kill $fm; exit $rc' fm "$file_manager" "$work/revealed.txt" "$peer" \
  <"$work/b.in" >"$work/b.out" 2>"$work/b.err" &
pids+=($!)
exec 7>"$work/a.in" 8>"$work/b.in"

a() { echo "$*" >&7; }
b() { echo "$*" >&8; }

# expect SIDE REGEX SECONDS: the first line of the side's output after the last one matched
# that matches, in $got. Fails on a "FAILED" line or at the deadline.
declare -A seen=([a]=0 [b]=0)
expect() {
  local side=$1 regex=$2 seconds=$3 end line n
  end=$((SECONDS + seconds))
  while [ "$SECONDS" -le "$end" ]; do
    n=0
    while IFS= read -r line; do
      n=$((n + 1))
      [ "$n" -le "${seen[$side]}" ] && continue
      if [[ $line == FAILED* ]]; then fail "$side: $line"; fi
      if [[ $line =~ $regex ]]; then
        seen[$side]=$n
        got=$line
        return 0
      fi
    done <"$work/$side.out"
    sleep 0.2
  done
  fail "$side printed no line matching '$regex' within ${seconds}s"
}

expect a '^CORE ' 60; core_a=$got
expect b '^CORE ' 60; core_b=$got
a_id=$(sed 's/.*peer=\([^ ]*\).*/\1/' <<<"$core_a")
b_id=$(sed 's/.*peer=\([^ ]*\).*/\1/' <<<"$core_b")
b_port=$(sed 's/.*port=\([0-9]*\).*/\1/' <<<"$core_b")

a fixtures "\"$work/src\""
expect a '^FIXTURES ' 120
sources=("photo 1.jpg" "photo 2.jpg" "photo 3.jpg" "photo 4.jpg" "photo 5.jpg" "photo 6.jpg" live.heic clip.mp4 notes.txt)
state_of_sources() { (cd "$work/src" && find . -type f -printf '%p %i %T@\n' | sort && sha256sum -- "${sources[@]}"); }
before=$(state_of_sources)

a connect "$b_id" 10.245.0.2 "$b_port"
expect a '^CONNECTED' 30
a wait-linked "$b_id"
expect a "^LINKED $b_id" 70

args=()
for f in "${sources[@]}"; do args+=("\"$work/src/$f\""); done
a send "$b_id" "${args[@]}"
expect a '^SENT ' 60; sent=$got
[[ $sent == *" count=9" ]] || fail "A: $sent (9 items expected)"
a_transfer=$(sed 's/.*transfer=\([0-9]*\).*/\1/' <<<"$sent")
expect b '^OFFER ' 60; offer=$got
b_transfer=$(sed 's/.*transfer=\([0-9]*\).*/\1/' <<<"$offer")
b accept "$b_transfer" "\"$work/download\""
expect b '^ACCEPTED' 30
a wait-sent "$a_transfer"
b wait-received "$b_transfer"
expect a '^SEND COMPLETED' 130
expect b '^RECEIVE COMPLETED' 130

for f in "${sources[@]}"; do
  cmp -s "$work/src/$f" "$work/download/$f" || fail "received \"$f\" differs from the source"
done
[ "$(find "$work/download" -type f | wc -l)" -eq 9 ] || fail "the download folder holds $(find "$work/download" -type f | wc -l) files, 9 expected"
[ "$(state_of_sources)" = "$before" ] || fail "A's sources changed: $(diff <(echo "$before") <(state_of_sources))"

a previews "$a_transfer"
expect a '^PREVIEWS ' 70; previews=$got
[ "$previews" = "PREVIEWS bound=4 existing=4 outgoing=0" ] || fail "A: $previews"

b check-received "$b_transfer"
expect b '^CHECKED' 60
# The record names the card's four photos and the text; the pages list all nine.
entries=$(grep '^ENTRY ' "$work/b.out")
[ "$(grep -c ' exists=1 ' <<<"$entries")" -eq 5 ] && [ "$(wc -l <<<"$entries")" -eq 5 ] ||
  fail "B's preview data: $entries"
grep -q "^REHYDRATED same=1$" "$work/b.out" || fail "B: a re-check of availability made new data"
items=$(grep '^ITEM ' "$work/b.out")
[ "$(grep -c ' exists=1 ' <<<"$items")" -eq 9 ] || fail "B's items: $items"
for name in "${sources[@]:0:8}"; do
  thumb=$(grep -F "THUMB $name " "$work/b.out" || true)
  [[ $thumb =~ \ 240x([0-9]+)\  ]] && [ "${BASH_REMATCH[1]}" -lt 240 ] || fail "B: $thumb (upright, 240 wide)"
done
# The two-tone photos are red above blue when upright.
for name in "photo 1.jpg" "live.heic"; do
  top=$(grep "^THUMB $name " "$work/b.out" | sed 's/.*top=#\(..\)..\(..\)/\1 \2/')
  read -r red blue <<<"$top"
  [ $((16#$red)) -gt 200 ] && [ $((16#$blue)) -lt 80 ] || fail "B: the thumbnail of $name is not red at the top ($top)"
done

b reveal "\"$work/download/photo 1.jpg\""
expect b '^REVEAL success' 60
grep -qxF "ShowItems file://$work/download/photo%201.jpg" "$work/revealed.txt" ||
  fail "the file manager was not asked to show the file: $(cat "$work/revealed.txt" 2>/dev/null)"

a quit
b quit
echo "files e2e: ok (a=$a_id b=$b_id)"
ok=1
