#!/usr/bin/env bash
# The application under a flood of clipboard texts from devices never accepted from: the app on
# its own desktop (Xvfb and session bus) in one network namespace; in another, joined by a veth
# pair (10.247.0.0/24, an address range that exists only there), a flooding neighbour
# (pelu-e2e-clip-flood) and an honest pelu-peer. Two floods: one identity sending 100 KiB texts
# 100 a second for 10 s, and 20 identities sending 1 MiB texts as fast as the links take them
# (FLOOD_SECONDS, 30 s unless set). For each:
#  - an offer the honest peer sends during the flood shows its prompt (the time it takes is printed) and is accepted;
#  - the app's resident memory at its peak over the flood and its share of a core 5-10 s after the
#    end are printed (their goals are bench_clipboard_flood's);
#  - one dialog shows, with the last text sent, and the app answers: Close takes it away.
# Screenshots go to PELU_E2E_SHOT_DIR when set (else only on failure, to a folder of their own).
#
# usage: clipboard_flood_e2e.sh <folder with pelu-transfer, pelu-peer and pelu-e2e-clip-flood>
# Exit 77 (skipped) without root, ip(8) network namespaces, Xvfb, xdotool, dbus-daemon, the AT-SPI
# bindings or the built programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
peer=$bin/pelu-peer
flood=$bin/pelu-e2e-clip-flood
long_seconds=${FLOOD_SECONDS:-30}

skip_without_desktops
for p in "$app" "$peer" "$flood" "$bin/libpelucore.so"; do
  [ -e "$p" ] || { echo "skipped: no $p"; exit 77; }
done

run=$$
nsA=pelu-cf-a-$run
nsB=pelu-cf-b-$run
work=$(mktemp -d /tmp/pelu-clipflood-e2e.XXXXXX)
shots=${PELU_E2E_SHOT_DIR:-}
pids=()
ok=0

cleanup() {
  set +e
  if [ "$ok" -ne 1 ]; then
    [ -n "$shots" ] || shots=$(mktemp -d /tmp/pelu-clipflood-e2e-failure.XXXXXX)
    desktop_shot a "$shots/failure-a.png"
    echo "screenshot of the failure: $shots/failure-a.png"
    echo "----- console (tail)"
    tail -n 20 "$work/a/app.err" 2>/dev/null
    echo "----- core log (tail)"
    desktop_core_log "$work" a | tail -n 20
    echo "----- peer (tail)"
    tail -n 10 "$work/peer.out" 2>/dev/null
  fi
  stop_processes "${pids[@]}"
  stop_namespace "$nsA"
  stop_namespace "$nsB"
  rm -rf "$work"
}
trap cleanup EXIT

shot() { [ -z "$shots" ] || desktop_shot a "$shots/$1.png"; }
kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
# CPU ticks (user + system) the process used so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

veth_pair "$nsA" "$nsB" "cf$run" 10.247.0
desktop_start a "$nsA" "$work"
mkdir -p "$work/a/home/pelu/Documents"
on_desktop a sh -c 'echo $$ >"$1" && exec env HOME="$2" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  QT_QUICK_CONTROLS_STYLE=Basic "$3" >"$4/app.out" 2>"$4/app.err"' sh "$work/app.pid" "$work/a/home/pelu" "$app" "$work/a" &
pids+=($!)
wait_until 20 "the app did not start" test -s "$work/app.pid"
app_pid=$(cat "$work/app.pid")
pids+=("$app_pid")
core_up() { desktop_core_started "$work" a >/dev/null; }
wait_until 60 "the app's core did not start" core_up
read -r app_id _ < <(desktop_core_started "$work" a)
port=$(desktop_core_log "$work" a | sed -n 's/.*\[peers\] listening on port \([0-9]*\).*/\1/p' | tail -n 1)
[ -n "$port" ] || fail "the app's core names no port"
atspi_point a 60 Me --role "push button" >/dev/null || fail "the app shows no sidebar"

# The honest device.
mkfifo "$work/peer.in"
ip netns exec "$nsB" "$peer" --home "$work/peer-home" --name "Honest Peer" \
  <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
pids+=($!)
exec 7>"$work/peer.in"
wait_until 30 "the peer did not start" grep -q '^ready ' "$work/peer.out"
echo "connect $app_id $port 10.247.0.1" >&7
peer_linked() { echo devices >&7; grep -q "id=$app_id .*status=CONNECTION_STATUS_CONNECTED" "$work/peer.out"; }
wait_until 60 "the peer did not link to the app" peer_linked
head -c 200000 /dev/urandom >"$work/honest.bin"

# flood NAME IDENTITIES BYTES RATE SECONDS: one flood with its checks.
flood_round() {
  local name=$1 identities=$2 bytes=$3 rate=$4 seconds=$5 before peak now t0 t1 cpu last sent_at i
  wait_until 60 "$name: the app is not calm before the flood" calm
  before=$(kib "$app_pid" VmRSS)
  peak=$before
  ip netns exec "$nsB" "$flood" --host 10.247.0.1 --port "$port" --identities "$identities" --bytes "$bytes" \
    --rate "$rate" --seconds "$seconds" >"$work/flood-$name.out" 2>"$work/flood-$name.err" &
  local flood_pid=$!
  pids+=("$flood_pid")
  wait_until 60 "$name: the flood did not link" grep -q '^linked [1-9]' "$work/flood-$name.out"
  # A third into the flood, the honest offer: its prompt, then accepted.
  for ((i = 0; i < seconds * 10 / 3; i++)); do
    now=$(kib "$app_pid" VmRSS)
    [ "$now" -le "$peak" ] || peak=$now
    sleep 0.1
  done
  echo "send $work/honest.bin --to $app_id" >&7
  sent_at=$SECONDS
  # The deadline only ends a hang on a loaded machine; the time it took is printed.
  prompt_point a 30 Accept --role "push button" >/dev/null || fail "$name: the honest offer's prompt did not show within 30 s"
  echo "$name: the honest offer's prompt showed $((SECONDS - sent_at)) s after it was sent"
  shot "$name-prompt"
  prompt_press a 10 Accept --role "push button"
  wait_until 60 "$name: the honest transfer did not complete" \
    grep -q "^record sent id=[0-9]* peer=$app_id status=TRANSFER_STATUS_COMPLETED" "$work/peer.out"
  echo "$name: offer shown and accepted, $((SECONDS - sent_at)) s after it was sent"
  while kill -0 "$flood_pid" 2>/dev/null; do
    now=$(kib "$app_pid" VmRSS)
    [ "$now" -le "$peak" ] || peak=$now
    sleep 0.2
  done
  grep -q '^sent ' "$work/flood-$name.out" || fail "$name: the flood did not end in order"
  last=$(sed -n 's/^sent .* last=\(clip-[0-9]*\)$/\1/p' "$work/flood-$name.out")
  # Its share of a core over the 5 s that follow the first 5 after the end.
  for ((i = 0; i < 50; i++)); do
    now=$(kib "$app_pid" VmRSS)
    [ "$now" -le "$peak" ] || peak=$now
    sleep 0.1
  done
  t0=$(ticks "$app_pid")
  sleep 5
  t1=$(ticks "$app_pid")
  cpu=$(((t1 - t0) * 100 / ($(getconf CLK_TCK) * 5)))
  echo "$name: $(cat "$work/flood-$name.out" | tail -n 1); RSS $((before / 1024)) MiB before, peak +$(((peak - before) / 1024)) MiB; $cpu % of a core 5-10 s after the end"
  # One dialog, of the newest text (texts reach the app at a pace, so it may still be on its way).
  # Each identity sends over a link of its own, so the last few texts, one per identity at most,
  # may reach the core in any order: the newest it took is one of them.
  local tree
  wait_until 30 "$name: the dialog does not show one of the last texts up to $last" \
    shows_recent "${last#clip-}" "$identities"
  tree=$(ui a)
  [ "$(grep -c $'^push button\tCopy\t' <<<"$tree")" -eq 1 ] || fail "$name: not one dialog with Copy"
  [ "$(grep -c $'\tclip-[0-9]*:x' <<<"$tree")" -eq 1 ] || fail "$name: more than one text shows"
  shot "$name-dialog"
  # The app answers: Close takes the dialog away.
  ui_click a 10 "push button" "^Close$"
  within 5 no_dialog || fail "$name: the dialog did not close within 5 s of Close"
}
# calm: the app used under 10 % of a core over the last second (a measuring window).
calm() {
  local t0
  t0=$(ticks "$app_pid")
  sleep 1
  [ $((($(ticks "$app_pid") - t0) * 100)) -lt $(($(getconf CLK_TCK) * 10)) ]
}
no_dialog() { ! ui a | grep -q $'\tclip-[0-9]*:x'; }
# shows_recent LAST COUNT: the dialog's text is one of the COUNT texts numbered up to LAST.
shows_recent() {
  local shown
  shown=$(ui a | sed -n 's/^.*\tclip-\([0-9]*\):x.*$/\1/p' | head -n 1)
  [ -n "$shown" ] && [ "$shown" -le "$1" ] && [ "$shown" -gt $(($1 - $2)) ]
}

flood_round one_identity 1 102400 100 10
flood_round twenty_identities 20 1048576 0 "$long_seconds"
ok=1
echo "PASS"
