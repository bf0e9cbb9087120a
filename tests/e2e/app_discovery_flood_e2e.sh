#!/usr/bin/env bash
# A neighbour announces 2,000 made-up devices over DNS-SD in 30 s, all at its one address and at
# one port where it takes connections and never answers (discovery_flood_peer.py). The
# application, beside it, opens at most 100 connections to it; an honest device
# (discovery_harness with a core of its own) that starts two thirds into it is linked at once,
# and so is another one that starts after the flood. The CPU it used meanwhile is printed, not
# judged: bench_discovery_flood measures it.
# The application, the neighbour and the honest devices each run in a network namespace made for
# this run, joined to the application's by veth pairs (10.243.0.0/24, 10.244.0.0/24, ranges that
# exist only there). Namespaces, processes and files are removed on every exit.
#
# usage: app_discovery_flood_e2e.sh <folder with pelu-transfer, discovery_harness and libpelucore.so>
# Exit 77 (skipped) without root, ip(8) network namespaces, python3-zeroconf or the built programs.
set -euo pipefail
. "$(dirname "$0")/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
harness=$bin/discovery_harness
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=python3

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
  echo "skipped: needs root and ip(8) for network namespaces"
  exit 77
fi
if [ ! -x "$app" ] || [ ! -x "$harness" ] || [ ! -e "$bin/libpelucore.so" ]; then
  echo "skipped: no pelu-transfer, discovery_harness and transfer core in $bin"
  exit 77
fi
if ! "$python" -c 'import zeroconf' 2>/dev/null; then
  echo "skipped: python3-zeroconf is missing"
  exit 77
fi

run=$$
nsA=pelu-fld-a-$run
nsB=pelu-fld-b-$run
nsC=pelu-fld-c-$run
work=$(mktemp -d /tmp/pelu-flood-e2e.XXXXXX)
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
    app_log | tail -n 40
    tail_outputs "$work" 20
  fi
  rm -rf "$work"
}
trap cleanup EXIT

veth_pair "$nsA" "$nsB" "fb$run" 10.243.0
veth_join "$nsA" "$nsC" "fc$run" 10.244.0

offscreen_app "$nsA" "$work/app-home" "$app"
app_discovering() { app_log | grep -qF "[Discovery] scanning started"; }
wait_until 60 "the application did not start discovery" app_discovering

# start_honest NAME: a device of its own in nsC; sets honest_id.
start_honest() {
  mkdir -p "$work/$1-home/tmp"
  ip netns exec "$nsC" env HOME="$work/$1-home" TMPDIR="$work/$1-home/tmp" "$harness" --core \
    >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  eval "pid_$1=$!"
  core_reported() { grep -qE "^CORE peer=[0-9a-f]+ port=[0-9]+$" "$work/$1.out"; }
  wait_until 30 "$1's core did not start" core_reported "$1"
  honest_id=$(sed -n 's/^CORE peer=\([0-9a-f]*\) port=.*/\1/p' "$work/$1.out" | head -n 1)
}
app_linked() { app_log | grep -qF "[Mdns] connect peer by lan success: peer=$1, "; }

# Busy time of the application, in clock ticks.
app_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }

mkfifo "$work/flood.in"
ip netns exec "$nsB" "$python" "$here/discovery_flood_peer.py" --bind 10.243.0.2 --count 2000 --seconds 30 \
  <"$work/flood.in" >"$work/flood.out" 2>"$work/flood.err" &
pids+=($!)
exec 3>"$work/flood.in"
listening() { grep -q "^LISTENING port=" "$work/flood.out"; }
wait_until 15 "the neighbour did not listen" listening
ticks_before=$(app_ticks)
started=$(date +%s.%N)

under_way() { grep -q "^UNDER_WAY count=" "$work/flood.out"; }
wait_until 40 "the neighbour did not get two thirds into its announcements" under_way
start_honest honest1
wait_until 10 "the honest device that started during the flood was not linked" app_linked "$honest_id"
announced() { grep -q "^ANNOUNCED count=2000$" "$work/flood.out"; }
wait_until 40 "the neighbour did not finish its announcements" announced
ticks_after=$(app_ticks)
ended=$(date +%s.%N)

share=$(awk -v a="$ticks_before" -v b="$ticks_after" -v s="$started" -v e="$ended" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "%.3f", (b - a) / hz / (e - s) }')
echo count >&3
counted() { grep -q "^CONNECTIONS total=" "$work/flood.out"; }
wait_until 10 "the neighbour did not count its connections" counted
connections=$(sed -n 's/^CONNECTIONS total=//p' "$work/flood.out" | head -n 1)
echo "flood: $connections connections, the application's CPU $share of a core"
[ "$connections" -le 100 ] || fail "the application opened $connections connections to the neighbour"

# After the flood a device that starts anew is linked at once too.
kill -TERM "$pid_honest1"
start_honest honest2
wait_until 10 "the honest device that started after the flood was not linked" app_linked "$honest_id"
kill -0 "$app_pid" || fail "the application is gone"

echo "app discovery flood e2e: ok"
ok=1
