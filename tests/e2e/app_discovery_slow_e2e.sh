#!/usr/bin/env bash
# Neighbours that answer DNS-SD late or not at all (discovery_slow_peer.py, a raw mDNS responder
# announcing only PTR records) beside the application. One case a run:
#   late    a device (pelu-peer) whose every answer comes 7 s after the query is linked within
#           30 s of its first answer
#   fourth  one answered only from the 4th query of each question on: the same
#   silent  2,000 services announced and never answered, then an honest device
#           (discovery_harness with a core of its own, from another address) linked within 20 s
# (twice what the application must hold, for a loaded machine).
# The application, the neighbour and the honest device each run in a network namespace made for
# this run, joined to the application's by veth pairs (10.245.0.0/24, 10.246.0.0/24, ranges that
# exist only there). Namespaces, processes and files are removed on every exit.
#
# usage: app_discovery_slow_e2e.sh <folder with pelu-transfer, pelu-peer, discovery_harness> late|fourth|silent
# Exit 77 (skipped) without root, ip(8) network namespaces, python3 or the built programs.
set -euo pipefail
. "$(dirname "$0")/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
case=${2:?late, fourth or silent}
app=$bin/pelu-transfer
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=python3

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
  echo "skipped: needs root and ip(8) for network namespaces"
  exit 77
fi
for program in "$app" "$bin/pelu-peer" "$bin/discovery_harness" "$(command -v "$python" || echo python3)"; do
  if [ ! -x "$program" ]; then
    echo "skipped: no $program"
    exit 77
  fi
done

run=$$
nsA=pelu-slw-a-$run
nsB=pelu-slw-b-$run
nsC=pelu-slw-c-$run
work=$(mktemp -d /tmp/pelu-slow-e2e.XXXXXX)
pids=()
ok=0

app_log() { cat "$work/app-home"/Documents/logs/app/*/app.log 2>/dev/null || true; }

cleanup() {
  set +e
  exec 3>&- 2>/dev/null
  stop_processes "${pids[@]}"
  ip netns del "$nsA" 2>/dev/null
  ip netns del "$nsB" 2>/dev/null
  ip netns del "$nsC" 2>/dev/null
  if [ "$ok" -ne 1 ]; then
    echo "----- app.log (tail)"
    app_log | grep -v "service resolve failed" | tail -n 30
    tail_outputs "$work" 10
  fi
  rm -rf "$work"
}
trap cleanup EXIT

veth_pair "$nsA" "$nsB" "sb$run" 10.245.0
veth_join "$nsA" "$nsC" "sc$run" 10.246.0

offscreen_app "$nsA" "$work/app-home" "$app"
app_discovering() { app_log | grep -qF "[Discovery] scanning started"; }
wait_until 60 "the application did not start discovery" app_discovering
app_linked() { app_log | grep -qF "[Mdns] connect peer by lan success: peer=$1, "; }
said() { grep -q "^$2" "$work/$1.out"; }

# start_responder ARGS...: the raw responder in nsB.
start_responder() {
  ip netns exec "$nsB" "$python" "$here/discovery_slow_peer.py" --bind 10.245.0.2 "$@" \
    >"$work/responder.out" 2>"$work/responder.err" &
  pids+=($!)
}

case $case in
late | fourth)
  # The device itself: a core that announces nothing, reached only through the responder.
  mkfifo "$work/peer.in"
  mkdir -p "$work/peer-home"
  ip netns exec "$nsB" "$bin/pelu-peer" --home "$work/peer-home" --name slow \
    <"$work/peer.in" >"$work/peer.out" 2>"$work/peer.err" &
  pids+=($!)
  exec 3>"$work/peer.in"
  wait_until 30 "pelu-peer did not start" said peer "ready peer="
  peer_id=$(sed -n 's/^ready peer=\([^ ]*\) .*/\1/p' "$work/peer.out" | head -n 1)
  peer_port=$(sed -n 's/^ready .*port=\([0-9]*\).*/\1/p' "$work/peer.out" | head -n 1)
  if [ "$case" = late ]; then
    start_responder --peer "$peer_id" --port "$peer_port" --late 7
  else
    start_responder --peer "$peer_id" --port "$peer_port" --from-query 4
  fi
  wait_until 15 "the responder did not announce" said responder "ANNOUNCED"
  wait_until 60 "the device was never asked and answered" said responder "ANSWERED"
  answered_at=$SECONDS
  wait_until 30 "the device that answered ($case) was not linked" app_linked "$peer_id"
  echo "linked about $((SECONDS - answered_at)) s after its first answer"
  ;;
silent)
  start_responder --silent 2000 --seconds 2
  wait_until 30 "the neighbour did not announce" said responder "ANNOUNCED count=2000"
  # Its first services have timed out: the rest wait behind them.
  resolve_failed() { app_log | grep -qF "[Mdns] service resolve failed"; }
  wait_until 30 "no service timed out" resolve_failed
  mkdir -p "$work/honest-home/tmp"
  ip netns exec "$nsC" env HOME="$work/honest-home" TMPDIR="$work/honest-home/tmp" "$bin/discovery_harness" --core \
    >"$work/honest.out" 2>"$work/honest.err" &
  pids+=($!)
  wait_until 30 "the honest device's core did not start" said honest "CORE peer="
  honest_id=$(sed -n 's/^CORE peer=\([0-9a-f]*\) port=.*/\1/p' "$work/honest.out" | head -n 1)
  started_at=$SECONDS
  wait_until 20 "the honest device announced after 2,000 silent services was not linked" app_linked "$honest_id"
  echo "linked about $((SECONDS - started_at)) s after its core started"
  ;;
*) fail "unknown case $case" ;;
esac

echo "app discovery slow e2e ($case): ok"
ok=1
