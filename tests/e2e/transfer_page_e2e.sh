#!/usr/bin/env bash
# The Transfer page driven as a person would: two copies of the application, each on its own
# Xvfb with its own session bus, HOME, TMPDIR and download folder, in network namespaces made
# for this run and joined by a veth pair (10.246.0.0/24, a range that exists only there).
# Positions come from the accessibility tree (AT-SPI); clipboard by xclip, the folder dropped by
# a real XDND source of ours.
#  - A lists B online.
#  - Files copied as a file manager does (x-special/gnome-copied-files) are pasted with Ctrl+V;
#    a folder with nested, empty and non-ASCII entries is dropped (as a copy, never a move).
#  - B is picked and the selection sent: B's core is offered every file, and A's sources are
#    untouched (content, modification time, inode).
# Not yet registered in CTest: the application does not load the Transfer page so far
# ("TransferPageController is not a type"); the prompt, Accept and the byte comparison follow
# once the prompts land.
# With PELU_E2E_SHOT_DIR set, screenshots of both screens are kept there; on a failure they are
# always kept (the path is printed). Namespaces, processes and files are removed on every exit.
#
# usage: transfer_page_e2e.sh <folder with pelu-transfer, pelu-e2e-drag-source, libpelucore.so>
# Exit 77 (skipped) without root, ip(8), Xvfb, xdotool, xclip, dbus-daemon or the AT-SPI bindings.
set -euo pipefail
. "$(dirname "$0")/e2e_lib.sh"

bin=${1:?folder with pelu-transfer}
app=$bin/pelu-transfer
drag=$bin/pelu-e2e-drag-source

if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
  echo "skipped: needs root and ip(8) for network namespaces"
  exit 77
fi
for tool in Xvfb xdotool xclip import dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "skipped: no AT-SPI bindings"; exit 77; }
[ -x "$app" ] && [ -x "$drag" ] && [ -e "$bin/libpelucore.so" ] || { echo "skipped: no application, drag source and core in $bin"; exit 77; }

run=$$
nsA=pelu-page-a-$run
nsB=pelu-page-b-$run
work=$(mktemp -d /tmp/pelu-page-e2e.XXXXXX)
shots=${PELU_E2E_SHOT_DIR:-}
pids=()
ok=0

core_log() { cat "$work/$1/home/pelu/Documents/logs/core"/*/core.log 2>/dev/null || true; }

cleanup() {
  set +e
  if [ "$ok" -ne 1 ]; then
    [ -n "$shots" ] || shots=$(mktemp -d /tmp/pelu-page-e2e-failure.XXXXXX)
    desktop_shot a "$shots/failure-a.png"
    desktop_shot b "$shots/failure-b.png"
    echo "screenshots of the failure: $shots"
    for side in a b; do
      echo "----- $side: console (tail)"
      tail -n 20 "$work/$side/app.err" 2>/dev/null
      echo "----- $side: core log (tail)"
      core_log "$side" | tail -n 20
    done
  fi
  stop_processes "${pids[@]}"
  ip netns del "$nsA" 2>/dev/null
  ip netns del "$nsB" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

shot() { [ -z "$shots" ] || desktop_shot "$1" "$shots/$2.png"; }

veth_pair "$nsA" "$nsB" "pg$run" 10.246.0
desktop_start a "$nsA" ":$((300 + run % 300))" "$work"
desktop_start b "$nsB" ":$((600 + run % 300))" "$work"

start_app() {
  mkdir -p "$work/$1/home/pelu"
  on_desktop "$1" env PELU_HOME="$work/$1/home/pelu" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    QT_QUICK_CONTROLS_STYLE=Basic "$app" >"$work/$1/app.out" 2>"$work/$1/app.err" &
  pids+=($!)
}
start_app a
start_app b
peer_of() { core_log "$1" | sed -n 's/.* \[service\] started: deviceId=\([0-9a-f]*\),.*/\1/p' | head -n 1; }
core_started() { [ -n "$(peer_of "$1")" ]; }
wait_until 60 "A's core did not start" core_started a
wait_until 60 "B's core did not start" core_started b
b_id=$(peer_of b)
linked() { core_log a | grep -E "\[peers\] peer $b_id (\(.*\) linked over link|is no longer linked)" | tail -n 1 | grep -q " linked over link "; }
wait_until 90 "A's core did not link B" linked

# A lists B online: its row is on the page (named by B's device name, this host's name).
b_name=$(core_log b | sed -n 's/.* \[service\] started: deviceId=[0-9a-f]*, name=\(.*\)$/\1/p' | head -n 1)
atspi_point a 60 "$b_name" --role "push button" >/dev/null || fail "A's page does not list B ($b_name)"
shot a devices

# The sources: two files (one with a non-ASCII name) and a folder with nested, empty and
# non-ASCII entries.
src=$work/a/home/sources
mkdir -p "$src/Ordner é/sub/tief" "$src/Ordner é/leer"
printf 'alpha\n' >"$src/notes.txt"
head -c 70000 /dev/urandom >"$src/Überblick 1.bin"
printf 'nested\n' >"$src/Ordner é/sub/tief/ü-datei.txt"
printf 'top\n' >"$src/Ordner é/oben.txt"
state_of_sources() { (cd "$src" && find . -printf '%p %i %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(state_of_sources)

# Copied as a file manager does, then Ctrl+V on the page.
uri() { /usr/bin/python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$1"; }
printf 'copy\n%s\n%s' "$(uri "$src/notes.txt")" "$(uri "$src/Überblick 1.bin")" |
  on_desktop a xclip -quiet -selection clipboard -t x-special/gnome-copied-files &
pids+=($!)
# A click on a bare part of the page gives its focus scope the keys.
read -r wx wy < <(atspi_point a 10 "Pelu Transfer" --role frame)
click_at a $((wx + 400)) $((wy - 330))
on_desktop a xdotool key ctrl+v
atspi_point a 30 "Send" --contains --role "push button" >/dev/null || fail "nothing to send after the paste"

# The folder dropped by a real XDND source: press on it, move over the page, release.
on_desktop a "$drag" --at 0,0 "$src/Ordner é" >"$work/drag.out" &
pids+=($!)
wait_until 20 "the drag source did not show" grep -q '^ready' "$work/drag.out"
read -r px py < <(atspi_point a 10 "Add files" --role "push button")
on_desktop a xdotool mousemove 60 30 mousedown 1
for step in "150 100" "$((px - 60)) $((py - 20))" "$((px - 10)) $((py - 5))" "$px $py"; do
  on_desktop a xdotool mousemove $step
  sleep 0.3
done
shot a drag-over
on_desktop a xdotool mouseup 1
wait_until 20 "the drop did not end" grep -q '^dropped' "$work/drag.out"
grep -qx 'dropped copy' "$work/drag.out" || fail "the drop was taken as: $(grep '^dropped' "$work/drag.out")"
shot a selection

# Pick B and send.
read -r bx by < <(atspi_point a 10 "$b_name" --role "push button")
click_at a "$bx" "$by"
read -r sx sy < <(atspi_point a 20 "Send" --contains --role "push button")
click_at a "$sx" "$sy"
offered() { core_log b | grep -q "\[transfer\] transfer [0-9]* offered by $(peer_of a): 4 files,"; }
wait_until 60 "B's core was not offered the four files" offered
shot a sent
shot b offered

[ "$(state_of_sources)" = "$before" ] || fail "A's sources changed: $(diff <(echo "$before") <(state_of_sources))"
echo "transfer page e2e: ok"
ok=1
