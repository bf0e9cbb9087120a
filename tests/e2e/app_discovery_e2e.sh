#!/usr/bin/env bash
# Two copies of the application, each in a network namespace made for this run and joined by a
# veth pair (10.241.0.0/24, an address range that exists only there), find each other over
# DNS-SD and their cores link up. Then one copy is sent SIGTERM: it quits by itself with status
# 0, and its DNS-SD goodbye makes the other's discovery lose it at once (not only when the
# records expire); the other's core sees the link go down. The copy is started again with the
# same home and must be found and linked again.
# Namespaces, processes and files are removed on every exit.
#
# usage: app_discovery_e2e.sh <folder with pelu-transfer and libpelucore.so>
# Exit 77 (skipped) without root, ip(8) network namespaces or the built application.
set -euo pipefail
. "$(dirname "$0")/e2e_lib.sh"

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
  stop_processes "${pids[@]}"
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

# last_link_line SIDE PEER-ID: the side's core's latest line on whether that peer is linked.
last_link_line() {
  core_log "$1" | grep -E "\[peers\] peer $2 (\(.*\) linked over link [0-9]+|is no longer linked)$" | tail -n 1
}

# wait_linked SIDE PEER-ID SECONDS: the peer is linked and still is a second later (the two
# links of a simultaneous connect are settled by then).
wait_linked() {
  local i
  for ((i = 0; i < $3 * 2; i++)); do
    if last_link_line "$1" "$2" | grep -q " linked over link "; then
      sleep 1
      last_link_line "$1" "$2" | grep -q " linked over link " && return 0
    fi
    sleep 0.5
  done
  fail "$1's core has not linked peer $2 within $3s"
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
  mkdir -p "$work/$1-home/tmp"
  ip netns exec "$2" env HOME="$work/$1-home" TMPDIR="$work/$1-home/tmp" QT_QPA_PLATFORM=offscreen \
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
wait_linked a "$b_id" 20
wait_linked b "$a_id" 20

# b is asked to quit: it exits by itself with status 0, a's discovery loses it, and a's core
# sees the link go down.
mark=$(($(core_log a | wc -l) + 1))
app_mark=$(($(app_log a | wc -l) + 1))
kill -TERM "$pid_b"
for ((i = 0; i < 50; i++)); do
  kill -0 "$pid_b" 2>/dev/null || break
  sleep 0.1
done
[ "$i" -lt 50 ] || fail "b did not exit within 5s of SIGTERM"
status=0
wait "$pid_b" || status=$?
[ "$status" -eq 0 ] || fail "b exited with status $status after SIGTERM"
app_log b | grep -qF "[Discovery] stopped" || fail "b's app log has no \"[Discovery] stopped\""
for ((i = 0; i < 20; i++)); do
  app_log a | tail -n +"$app_mark" | grep -qF "[Discovery] service lost: peer=$b_id" && break
  sleep 0.5
done
[ "$i" -lt 20 ] || fail "a's discovery did not lose b within 10s of b's quit"
for ((i = 0; i < 60; i++)); do
  core_log a | tail -n +"$mark" | grep -qF "[peers] peer $b_id is no longer linked" && break
  sleep 0.5
done
[ "$i" -lt 60 ] || fail "a's core did not see the link to b go down within 30s"

# b comes back with the same identity and a new port: a's discovery finds it again, and the
# cores link again.
connects=$(app_log a | grep -cF "[Mdns] connect peer by lan success: peer=$b_id, ")
start_app b "$nsB"
for ((i = 0; i < 60; i++)); do
  [ "$(app_log a | grep -cF "[Mdns] connect peer by lan success: peer=$b_id, ")" -gt "$connects" ] && break
  sleep 0.5
done
[ "$i" -lt 60 ] || fail "a's discovery did not hand the restarted b to its core within 30s"
wait_linked a "$b_id" 20
wait_linked b "$a_id" 20

echo "app discovery e2e: ok (a=$a_id b=$b_id)"
ok=1
