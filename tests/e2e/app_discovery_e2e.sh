#!/usr/bin/env bash
# Two copies of the application, each in a network namespace made for this run and joined by a
# veth pair (10.241.0.0/24, an address range that exists only there), find each other over
# DNS-SD and their cores link up. Then one copy is killed and the other sees the link go down
# and the service go away. Namespaces, processes and files are removed on every exit.
#
# usage: app_discovery_e2e.sh <folder with pelu-transfer and libpelucore.so>
# Exit 77 (skipped) without root, ip(8) network namespaces or the built application.
set -euo pipefail

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
  echo "skipped: needs root and ip(8) for network namespaces"
  exit 77
fi
if [ ! -x "$app" ] || [ ! -e "$bin/libpelucore.so" ]; then
  echo "skipped: no pelu-transfer with its transfer core in $bin"
  exit 77
fi

run=$$
nsA=pelu-app-a-$run
nsB=pelu-app-b-$run
work=$(mktemp -d /tmp/pelu-app-e2e.XXXXXX)
pids=()
ok=0

app_log() { cat "$work/$1-home"/Documents/logs/app/*/app.log 2>/dev/null || true; }
core_log() { cat "$work/$1-home"/Documents/logs/core/*/core.log 2>/dev/null || true; }

cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$nsA" 2>/dev/null
  ip netns del "$nsB" 2>/dev/null
  if [ "$ok" -ne 1 ]; then
    for side in a b; do
      echo "----- $side: app.log (tail)"
      app_log "$side" | tail -n 40
      echo "----- $side: core.log (tail)"
      core_log "$side" | tail -n 40
      echo "----- $side: console (tail)"
      tail -n 20 "$work/$side.err" 2>/dev/null
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for app|core SIDE FIXED-TEXT SECONDS: polls the side's log every 0.5 s.
wait_for() {
  local which=$1 side=$2 text=$3 seconds=$4 i
  for ((i = 0; i < seconds * 2; i++)); do
    if "${which}_log" "$side" | grep -qF -- "$text"; then return 0; fi
    sleep 0.5
  done
  fail "$side's $which log has no line with \"$text\" within ${seconds}s"
}

# peer_id SIDE: the peer id the side's core started with.
peer_id() {
  local i id
  for ((i = 0; i < 40; i++)); do
    id=$(core_log "$1" | sed -n 's/.* \[service\] started: deviceId=\([0-9A-Za-z_-]*\), name=.*/\1/p' | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

ip netns add "$nsA"
ip netns add "$nsB"
ip -n "$nsA" link set lo up
ip -n "$nsB" link set lo up
ip -n "$nsA" link add "aA$run" type veth peer name "aB$run" netns "$nsB"
ip -n "$nsA" addr add 10.241.0.1/24 dev "aA$run"
ip -n "$nsB" addr add 10.241.0.2/24 dev "aB$run"
ip -n "$nsA" link set "aA$run" up
ip -n "$nsB" link set "aB$run" up

# start_app SIDE NAMESPACE
start_app() {
  mkdir -p "$work/$1-home"
  ip netns exec "$2" env PELU_HOME="$work/$1-home" QT_QPA_PLATFORM=offscreen \
    QT_QUICK_CONTROLS_STYLE=Basic "$app" >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  eval "pid_$1=$!"
}

start_app a "$nsA"
start_app b "$nsB"

a_id=$(peer_id a) || fail "a's core did not log its start"
b_id=$(peer_id b) || fail "b's core did not log its start"
[ "$a_id" != "$b_id" ] || fail "both cores started with peer id $a_id"

# Each side's discovery hands the other to its core, and each core links up with the other.
wait_for app a "[Mdns] connect peer by lan success: peer=$b_id, " 40
wait_for app b "[Mdns] connect peer by lan success: peer=$a_id, " 20
wait_for core a "peer $b_id (" 20
wait_for core b "peer $a_id (" 20
core_log a | grep -F "peer $b_id (" | grep -q " linked over link " || fail "a's core never linked b"
core_log b | grep -F "peer $a_id (" | grep -q " linked over link " || fail "b's core never linked a"

# b goes away: a's core sees the link go down, a's discovery sees the service go.
kill -TERM "$pid_b"
wait_for core a "peer $b_id is no longer linked" 30
wait_for app a "[Discovery] service lost: peer=$b_id" 30

echo "app discovery e2e: ok (a=$a_id b=$b_id)"
ok=1
