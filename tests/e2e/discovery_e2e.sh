#!/usr/bin/env bash
# End-to-end discovery runs. Every peer runs in a network namespace made for this run; the
# namespaces are joined by veth pairs whose addresses (10.231.0.0/24, 10.232.0.0/24) exist only
# there. Namespaces, processes and files are removed on every exit.
#
# usage: discovery_e2e.sh two_peers|cores|zeroconf|collision <discovery_harness>
# Exit 77 (skipped) without root, ip(8), for the zeroconf runs python3-zeroconf, and for the
# cores run the transfer core beside the harness.
set -euo pipefail

scenario=${1:?scenario}
harness=${2:?discovery_harness}
here=$(cd "$(dirname "$0")" && pwd)
# Debian's python3-zeroconf belongs to the system interpreter.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "skipped: needs root and ip(8) for network namespaces"
  exit 77
fi
case $scenario in
  cores)
    if [ ! -e "$(dirname "$harness")/libpelucore.so" ]; then
      echo "skipped: no transfer core beside $harness"
      exit 77
    fi
    ;;
  zeroconf | collision)
    if ! "$python" -c 'import zeroconf' 2>/dev/null; then
      echo "skipped: python3-zeroconf is missing"
      exit 77
    fi
    ;;
esac

run=$$
nsA=pelu-dsc-a-$run
nsB=pelu-dsc-b-$run
work=$(mktemp -d /tmp/pelu-discovery-e2e.XXXXXX)
pids=()
ok=0

cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  exec 3>&- 2>/dev/null
  ip netns del "$nsA" 2>/dev/null
  ip netns del "$nsB" 2>/dev/null
  if [ "$ok" -ne 1 ]; then
    for f in "$work"/*.out "$work"/*.err; do
      [ -f "$f" ] || continue
      echo "----- $(basename "$f")"
      cat "$f"
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for FILE EXTENDED-REGEX SECONDS [FROM-LINE]
wait_for() {
  local file=$1 pattern=$2 seconds=$3 from=${4:-1} i
  for ((i = 0; i < seconds * 5; i++)); do
    if [ -f "$file" ] && tail -n +"$from" "$file" | grep -Eq -- "$pattern"; then return 0; fi
    sleep 0.2
  done
  fail "no line /$pattern/ in $(basename "$file") within ${seconds}s"
}

lines() { wc -l <"$1"; }

ip netns add "$nsA"
ip netns add "$nsB"
ip -n "$nsA" link set lo up
ip -n "$nsB" link set lo up

# link N SUBNET: veth pair dAN/dBN with SUBNET.1 in A and SUBNET.2 in B.
link() {
  local a=dA$1$run b=dB$1$run
  ip -n "$nsA" link add "$a" type veth peer name "$b" netns "$nsB"
  ip -n "$nsA" addr add "$2.1/24" dev "$a"
  ip -n "$nsB" addr add "$2.2/24" dev "$b"
  ip -n "$nsA" link set "$a" up
  ip -n "$nsB" link set "$b" up
}

# start_harness NAME NAMESPACE PEER-ID PORT
start_harness() {
  mkdir -p "$work/$1-home"
  ip netns exec "$2" "$harness" --peer-id "$3" --port "$4" --log-dir "$work/$1-home" \
    >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  eval "pid_$1=$!"
}

# start_core_harness NAME NAMESPACE: the harness with a transfer core of its own.
start_core_harness() {
  mkdir -p "$work/$1-home/tmp"
  ip netns exec "$2" env HOME="$work/$1-home" TMPDIR="$work/$1-home/tmp" "$harness" --core --log-dir "$work/$1-home" \
    >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  eval "pid_$1=$!"
}

# core_peer NAME: the peer id its core reported.
core_peer() {
  wait_for "$work/$1.out" "^CORE peer=[0-9a-f]+ port=[0-9]+$" 30
  sed -n 's/^CORE peer=\([0-9a-f]*\) port=.*/\1/p' "$work/$1.out" | head -n 1
}

# start_zeroconf NAMESPACE BIND-ADDRESS [ARGS...]: commands go to file descriptor 3.
start_zeroconf() {
  local ns=$1 bind=$2
  shift 2
  mkfifo "$work/zc.in"
  ip netns exec "$ns" "$python" "$here/discovery_zeroconf_peer.py" --bind "$bind" "$@" \
    <"$work/zc.in" >"$work/zc.out" 2>"$work/zc.err" &
  pids+=($!)
  exec 3>"$work/zc.in"
}

app_log_has() {
  grep -rqF -- "$2" "$work/$1-home" || fail "$1's application log lacks: $2"
}

A_ID=aaaa1111aaaa1111aaaa1111aaaa1111
B_ID=bbbb2222bbbb2222bbbb2222bbbb2222
C_ID=cccc3333cccc3333cccc3333cccc3333

case $scenario in
  two_peers)
    link 1 10.231.0
    link 2 10.232.0
    start_harness a "$nsA" "$A_ID" 41001
    start_harness b "$nsB" "$B_ID" 41002

    # Each hands the other to its core, with the announced port. The first resolve may carry only
    # some of the peer's addresses (an IPv6 link-local one, say); the merged record is checked below.
    wait_for "$work/a.out" "^CONNECT peer=$B_ID host=[^ ]+ ips=\[[^]]+\] port=41002$" 30
    wait_for "$work/b.out" "^CONNECT peer=$A_ID host=[^ ]+ ips=\[[^]]+\] port=41001$" 30

    # Seen over two interfaces and IPv4/IPv6: one service, one record with both addresses.
    for i in $(seq 1 50); do
      if grep "^EVENT [a-z]* peer=$B_ID " "$work/a.out" | grep -F 10.231.0.2 | grep -qF 10.232.0.2; then
        break
      fi
      sleep 0.2
    done
    grep "^EVENT [a-z]* peer=$B_ID " "$work/a.out" | grep -F 10.231.0.2 | grep -qF 10.232.0.2 ||
      fail "a never saw b with both of its addresses"
    [ "$(grep -c "^EVENT resolved peer=$B_ID " "$work/a.out")" -eq 1 ] || fail "b resolved more than once"

    app_log_has a "[Mdns] start requested: serviceType=_pelu-core._tcp"
    app_log_has a "[Mdns] broadcast started: name=pelu-$A_ID, type=_pelu-core._tcp, port=41001, attributes=[peer_id, pid]"
    app_log_has a "[Mdns] discovery started: type=_pelu-core._tcp"
    app_log_has a "[Mdns] started, localPeerId=$A_ID, elapsedMs="
    app_log_has a "[Discovery] restart requested: reason=initialStart"
    app_log_has a "[Discovery] scanning stopped: reason=restarting"
    app_log_has a "[Discovery] scanning started"

    # One of the two interfaces goes away on a's side: b is updated, not lost.
    mark=$(($(lines "$work/a.out") + 1))
    ip -n "$nsA" addr flush dev "dA2$run"
    wait_for "$work/a.out" "^EVENT updated peer=$B_ID " 15 "$mark"
    tail -n +"$mark" "$work/a.out" | grep "^EVENT updated peer=$B_ID " | head -n 1 | grep -qvF 10.232.0.2 ||
      fail "the update still lists the address that went away"
    # a restarts discovery after its network change and finds b again.
    wait_for "$work/a.err" "\[Discovery\] restart requested: reason=connectivityChanged" 15
    wait_for "$work/a.out" "^EVENT resolved peer=$B_ID " 20 "$mark"
    ! grep -q "^EVENT lost peer=$B_ID" "$work/a.out" || fail "b was lost while still reachable"

    # b stops: lost once on a's side.
    mark=$(($(lines "$work/a.out") + 1))
    kill -TERM "$pid_b"
    wait_for "$work/b.out" "^STOPPED$" 10
    wait_for "$work/a.out" "^EVENT lost peer=$B_ID$" 15 "$mark"
    sleep 2
    [ "$(tail -n +"$mark" "$work/a.out" | grep -c "^EVENT lost peer=$B_ID$")" -eq 1 ] ||
      fail "b was reported lost more than once"
    ;;

  cores)
    link 1 10.231.0
    start_core_harness a "$nsA"
    start_core_harness b "$nsB"
    a_id=$(core_peer a)
    b_id=$(core_peer b)
    a_port=$(sed -n 's/^CORE peer=[0-9a-f]* port=//p' "$work/a.out" | head -n 1)
    b_port=$(sed -n 's/^CORE peer=[0-9a-f]* port=//p' "$work/b.out" | head -n 1)

    # Each finds the other and hands it to its core (over whichever of the peer's addresses the
    # first resolve carried), which connects.
    wait_for "$work/a.out" "^CONNECT peer=$b_id host=[^ ]+ ips=\[[^]]+\] port=$b_port$" 30
    wait_for "$work/b.out" "^CONNECT peer=$a_id host=[^ ]+ ips=\[[^]]+\] port=$a_port$" 30
    wait_for "$work/a.out" "^DEVICE id=$b_id status=CONNECTION_STATUS_CONNECTED$" 30
    wait_for "$work/b.out" "^DEVICE id=$a_id status=CONNECTION_STATUS_CONNECTED$" 30
    wait_for "$work/a.err" "\[Mdns\] connect peer by lan success: peer=$b_id, host=" 10
    app_log_has a "[Mdns] broadcast started: name=pelu-$a_id, type=_pelu-core._tcp, port=$a_port, attributes=[peer_id, pid]"
    app_log_has b "[Mdns] connect peer by lan success: peer=$a_id, host="

    kill -TERM "$pid_b"
    wait_for "$work/a.out" "^EVENT lost peer=$b_id$" 15
    ;;

  zeroconf)
    link 1 10.231.0
    start_zeroconf "$nsB" 10.231.0.2 --register other-device --port 42000 \
      --txt "peer_id=$C_ID" --txt note=x
    wait_for "$work/zc.out" "^REGISTERED name=other-device$" 15
    start_harness a "$nsA" "$A_ID" 41001

    # The independent implementation sees our instance, port and text attributes in order.
    wait_for "$work/zc.out" "^SEEN name=pelu-$A_ID port=41001 txt=peer_id=$A_ID;pid=$A_ID addrs=.*10\.231\.0\.1" 30
    # Its instance, named without our prefix, is connected by the peer id attribute.
    wait_for "$work/a.out" "^CONNECT peer=$C_ID host=zeroconf-peer.local ips=\[10\.231\.0\.2\] port=42000$" 30

    echo unregister >&3
    wait_for "$work/a.out" "^EVENT lost peer=$C_ID$" 15

    kill -TERM "$pid_a"
    wait_for "$work/a.out" "^STOPPED$" 10
    wait_for "$work/zc.out" "^REMOVED name=pelu-$A_ID$" 15
    ;;

  collision)
    link 1 10.231.0
    # Someone else already holds our instance name.
    start_zeroconf "$nsB" 10.231.0.2 --register "pelu-$A_ID" --port 42000 --txt "peer_id=$C_ID"
    wait_for "$work/zc.out" "^REGISTERED name=pelu-$A_ID$" 15
    start_harness a "$nsA" "$A_ID" 41001

    wait_for "$work/zc.out" "^SEEN name=pelu-$A_ID \(2\) port=41001 txt=peer_id=$A_ID;pid=$A_ID " 30
    wait_for "$work/a.err" "broadcast started: name=pelu-$A_ID \(2\), type=_pelu-core._tcp, port=41001" 5
    app_log_has a "[Mdns] broadcast started: name=pelu-$A_ID (2), type=_pelu-core._tcp, port=41001, attributes=[peer_id, pid]"
    # The other service's attribute names its peer, whatever its instance name says.
    wait_for "$work/a.out" "^CONNECT peer=$C_ID host=zeroconf-peer.local ips=\[10\.231\.0\.2\] port=42000$" 30
    ;;

  *)
    fail "unknown scenario $scenario"
    ;;
esac

echo "discovery e2e $scenario: ok"
ok=1
