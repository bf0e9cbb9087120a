#!/usr/bin/env bash
# The application built with a report identifier runs on a virtual display with a loopback
# monitoring collector beside it, both inside the network namespace this script is run in
# (scripts/netns.sh). The collector must receive "app_open", "discovery_snapshot" about 15 s
# later, the page view of the first page and a page-load report for every sidebar page that is
# clicked.
#
# usage: app_rum_e2e.sh APP COLLECTOR PORT CA_FILE
# Exit 77 (skipped) outside a network namespace made for the run, or without Xvfb/xdotool.
set -euo pipefail

app=${1:?app}
collector=${2:?collector}
port=${3:?port}
ca=${4:?ca file}

if [ "${PELU_IN_NETNS:-}" != 1 ]; then
  echo "skipped: run inside scripts/netns.sh"
  exit 77
fi
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: no $tool"
    exit 77
  fi
done

work=$(mktemp -d /tmp/pelu-rum-e2e.XXXXXX)
pids=()
ok=0
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "$ok" -ne 1 ]; then
    echo "----- collector"
    cat "$work/collector.log"
    echo "----- app (tail)"
    tail -n 40 "$work/app.out" "$work/app.err"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# wait_line FIXED-TEXT SECONDS: the collector printed a line holding the text.
wait_line() {
  wait_until "$2" "the collector got no request with \"$1\"" grep -qF -- "$1" "$work/collector.log"
}
# ms_of FIXED-TEXT: when the collector got the first request holding the text.
ms_of() { grep -F -- "$1" "$work/collector.log" | head -n 1 | cut -d' ' -f1; }

rm -f "$ca"
"$collector" "$port" "$ca" >"$work/collector.log" 2>"$work/collector.err" &
pids+=($!)
wait_line listening 10

# A display on a number no other test's server holds.
xvfb_start - "$work" 1280x900
export DISPLAY=$xvfb_display

mkdir -p "$work/home/tmp"
HOME="$work/home" TMPDIR="$work/home/tmp" QT_QUICK_CONTROLS_STYLE=Basic "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=("$app_pid")

wait_line '"event\":\"app_open\"' 30
wait_line "GET /speed/performance?from=home&" 30
wait_line '[PagePV]pageName: home' 30

window=$(xdotool search --sync --onlyvisible --pid "$app_pid" | head -n 1)
[ -n "$window" ] || fail "no window of the application"
xdotool windowactivate --sync "$window" 2>/dev/null || true

# The sidebar's entries (window coordinates), top to bottom: Transfer, Sent, Received, Me.
click_entry() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}
click_entry 80 87
wait_line "GET /speed/performance?from=send&" 20
click_entry 80 135
wait_line "GET /speed/performance?from=receive&" 20
click_entry 80 183
wait_line "GET /speed/performance?from=me&" 20

wait_line '"event\":\"discovery_snapshot\"' 40
opened=$(ms_of '"event\":\"app_open\"')
snapshot=$(ms_of '"event\":\"discovery_snapshot\"')
[ $((snapshot - opened)) -ge 14000 ] || fail "discovery_snapshot came $((snapshot - opened)) ms after app_open"
grep -F '"event\":\"discovery_snapshot\"' "$work/collector.log" | grep -qF '\"net\":' ||
  fail "discovery_snapshot has no network kind"
for page in home send receive me; do
  grep -E "GET /speed/performance\?from=$page&referer=$page&firstScreenTiming=[0-9]+&" "$work/collector.log" >/dev/null ||
    fail "no load time for $page"
done
grep -qF "GET /collect/pv?" "$work/collector.log" || fail "no page-view ping"
grep -qF "GET /collect/whitelist?" "$work/collector.log" || fail "no white-list query"
ok=1
echo "ok: app_open, discovery_snapshot $((snapshot - opened)) ms later, page loads of home, send, receive and me"
