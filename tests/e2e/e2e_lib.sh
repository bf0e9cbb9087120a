# Shared by the end-to-end scripts (sourced).

# Ends the given processes: TERM, up to 5 s each to exit, then KILL.
stop_processes() {
  local p
  for p in "$@"; do kill -TERM "$p" 2>/dev/null; done
  for p in "$@"; do
    timeout 5 tail --pid="$p" -f /dev/null 2>/dev/null
    kill -KILL "$p" 2>/dev/null
  done
  wait 2>/dev/null
}

# The scripts below use these when they define nothing else: fail, wait_until, and the
# two-desktop pieces (namespaces joined by a veth pair, one Xvfb and session bus per side).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls the command every 0.3 s up to the deadline.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  within "$seconds" "$@" || fail "$what within ${seconds}s"
}
# within SECONDS COMMAND...: whether the command holds within the time (polled every 0.3 s).
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.3
  done
}

# veth_pair NS_A NS_B IF_PREFIX NET: two fresh namespaces, each with lo up, joined by a veth
# pair IF_PREFIX-a / IF_PREFIX-b with NET.1/24 on A and NET.2/24 on B.
veth_pair() {
  ip netns add "$1"
  ip -n "$1" link set lo up
  veth_join "$@"
}
# veth_join NS_A NS_B IF_PREFIX NET: a fresh namespace B (lo up) joined to the existing A as
# veth_pair joins them.
veth_join() {
  local a=$1 b=$2 ifp=$3 net=$4
  ip netns add "$b"
  ip -n "$b" link set lo up
  ip -n "$a" link add "${ifp}a" type veth peer name "${ifp}b" netns "$b"
  ip -n "$a" addr add "$net.1/24" dev "${ifp}a"
  ip -n "$b" addr add "$net.2/24" dev "${ifp}b"
  ip -n "$a" link set "${ifp}a" up
  ip -n "$b" link set "${ifp}b" up
}

# tail_outputs FOLDER LINES: the last lines of each *.out and *.err file in the folder.
tail_outputs() {
  local f
  for f in "$1"/*.out "$1"/*.err; do
    [ -f "$f" ] || continue
    echo "----- $(basename "$f") (tail)"
    tail -n "$2" "$f"
  done
}

# offscreen_app NS HOME APP: the application offscreen in the namespace, HOME and TMPDIR in
# the folder HOME, its output in HOME.out / HOME.err; adds the PID to pids and sets app_pid.
offscreen_app() {
  mkdir -p "$2/tmp"
  ip netns exec "$1" env HOME="$2" TMPDIR="$2/tmp" QT_QPA_PLATFORM=offscreen QT_QUICK_CONTROLS_STYLE=Basic "$3" \
    >"$2.out" 2>"$2.err" &
  app_pid=$!
  pids+=("$app_pid")
}

# xvfb_start NAMESPACE FOLDER [SIZE]: an Xvfb (SIZE, default 1280x860) in the namespace ("-":
# the current one) on a display number no other server holds. Numbers are locked machine-wide (across namespaces), so a taken one makes
# Xvfb stop and the next is tried. (With -displayfd Xvfb takes no lock and chooses :0 in every
# fresh namespace, and servers sharing a number replace each other's socket file.) Its log is
# FOLDER/xvfb.log. Sets xvfb_display; adds the PID to pids.
xvfb_start() {
  local ns=$1 folder=$2 size=${3:-1280x860} n=$((1000 + (RANDOM * 32768 + RANDOM) % 8000)) tries pid
  local -a in_ns=()
  [ "$ns" = - ] || in_ns=(ip netns exec "$ns")
  for ((tries = 0; tries < 40; tries++, n++)); do
    "${in_ns[@]}" Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >"$folder/xvfb.log" 2>&1 &
    pid=$!
    wait_until 20 "Xvfb :$n neither started nor stopped" xvfb_settled "$ns" ":$n" "$pid"
    if kill -0 "$pid" 2>/dev/null; then
      pids+=("$pid")
      xvfb_display=:$n
      return 0
    fi
  done
  fail "no free display number for Xvfb"
}
# xvfb_settled NAMESPACE DISPLAY PID: the server accepts clients, or it has stopped.
xvfb_settled() {
  local -a in_ns=()
  [ "$1" = - ] || in_ns=(ip netns exec "$1")
  ! kill -0 "$3" 2>/dev/null || "${in_ns[@]}" env DISPLAY="$2" xdotool getmouselocation >/dev/null 2>&1
}

# desktop_start SIDE NAMESPACE WORK: an Xvfb (1280 x 860, on a free display number) and a
# session bus for the side inside its namespace; the side's HOME, TMPDIR and runtime folder live
# under WORK/SIDE. Sets desk_ns_SIDE, desk_display_SIDE, desk_bus_SIDE, desk_root_SIDE; adds the
# PIDs to pids.
desktop_start() {
  local side=$1 ns=$2 root=$3/$1 bus
  mkdir -p "$root/home" "$root/tmp" "$root/run"
  chmod 700 "$root/run"
  xvfb_start "$ns" "$root"
  bus=$(ip netns exec "$ns" env XDG_RUNTIME_DIR="$root/run" HOME="$root/home" \
    dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$root/run/bus")
  pids+=("$(sed -n 2p <<<"$bus")")
  eval "desk_ns_$side=\$ns desk_display_$side=\$xvfb_display desk_root_$side=\$root"
  eval "desk_bus_$side=\$(sed -n 1p <<<\"\$bus\")"
}

# on_desktop SIDE COMMAND...: runs a command on the side's display and bus, in its namespace.
on_desktop() {
  local side=$1 ns display bus root
  shift
  eval "ns=\$desk_ns_$side display=\$desk_display_$side bus=\$desk_bus_$side root=\$desk_root_$side"
  ip netns exec "$ns" env DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" HOME="$root/home" \
    TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/run" "$@" 2>/dev/null
}

# desktop_shot SIDE FILE: a screenshot of the side's whole screen.
desktop_shot() {
  mkdir -p "$(dirname "$2")"
  on_desktop "$1" import -window root "$2"
}

# atspi_point SIDE SECONDS NAME [atspi_find.py options]: "X Y" of a control of the side's
# running application, from its accessibility tree.
atspi_point() {
  local side=$1 seconds=$2 name=$3
  shift 3
  on_desktop "$side" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/tools/atspi_find.py" --wait "$seconds" "$@" -- "$name"
}

# prompt_point SIDE SECONDS NAME [atspi_find.py options]: "X Y" of a control of that name on the
# side's incoming-transfer prompt, as a user picks it: on the card at the window's top right
# (380 wide, 20 from its right edge, within the window's top 200), the rightmost of
# them there; a card's control of the same name beneath the prompt lies further left.
prompt_point() {
  local side=$1 seconds=$2 name=$3 deadline fx fy fw point
  shift 3
  deadline=$((SECONDS + seconds))
  while :; do
    if read -r fx fy fw _ < <(atspi_point "$side" 0 "Pelu Transfer" --role frame --extents); then
      point=$(atspi_point "$side" 0 "$name" "$@" --all |
        awk -v l=$((fx + fw - 400)) -v r=$((fx + fw - 20)) -v t="$fy" -v b=$((fy + 200)) \
          '$1 >= l && $1 <= r && $2 >= t && $2 <= b' | sort -n | tail -n 1)
      [ -z "$point" ] || { echo "$point"; return 0; }
    fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.5
  done
}
# prompt_press SIDE SECONDS NAME [atspi_find.py options]: a click on that control of the prompt.
prompt_press() {
  local side=$1 seconds=$2 name=$3 x y
  shift 3
  read -r x y < <(prompt_point "$side" "$seconds" "$name" "$@") || fail "$side's prompt shows no \"$name\""
  click_at "$side" "$x" "$y"
}
# prompt_gone SIDE NAME [atspi_find.py options]: the prompt shows no control of that name.
prompt_gone() { ! prompt_point "$1" 0 "${@:2}" >/dev/null; }

# click_at SIDE X Y: a left click at a point of the side's screen.
click_at() {
  on_desktop "$1" xdotool mousemove "$2" "$3" click 1
}
# double_click_at SIDE X Y: a double click (two left clicks 60 ms apart) at a point of the side's screen.
double_click_at() {
  on_desktop "$1" xdotool mousemove "$2" "$3" click --repeat 2 --delay 60 1
}

# input_taken SIDE: returns once the side's application has handled all the input sent to it
# so far. Input is handled in order, so the pointer's next move is: it goes onto the sidebar's
# Me entry (not the current page on any test's screens) and its hover tint is waited for. What
# earlier input started at once is on the screen (and in the logs) by then.
input_taken() {
  local side=$1 x y w h before
  read -r x y w h < <(atspi_point "$side" 10 Me --role "push button" --extents) || fail "$side shows no sidebar entry Me"
  before=$(box_pixels "$side" "$x" "$y" "$w" "$h")
  on_desktop "$side" xdotool mousemove $((x + w / 2)) $((y + h / 2))
  wait_until 30 "$side's Me entry shows no hover tint" box_changed "$side" "$x" "$y" "$w" "$h" "$before"
}
# box_pixels SIDE X Y W H: a digest of that box of the side's screen.
box_pixels() { on_desktop "$1" import -window root -crop "$4x$5+$2+$3" +repage ppm:- | md5sum; }
box_changed() { [ "$(box_pixels "$1" "$2" "$3" "$4" "$5")" != "$6" ]; }

# ---- the clipboard and Ctrl+V on a side (background xclip processes go into the caller's pids)

uri() { /usr/bin/python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$1"; }
# copy_files SIDE PATH...: the paths on the side's clipboard as a file manager puts them there.
copy_files() {
  local side=$1 list=copy p
  shift
  for p in "$@"; do list+=$'\n'$(uri "$p"); done
  put_on_clipboard "$side" x-special/gnome-copied-files "$list"
}
# put_on_clipboard SIDE TARGET TEXT: TEXT on the side's clipboard as TARGET, once it is there.
put_on_clipboard() {
  printf '%s' "$3" | on_desktop "$1" xclip -quiet -selection clipboard -t "$2" &
  pids+=($!)
  wait_until 20 "$1's clipboard did not take the $2" clipboard_holds "$@"
}
clipboard_holds() { [ "$(on_desktop "$1" xclip -o -selection clipboard -t "$2")" = "$3" ]; }
# app_keys SIDE KEY..: the keys to the side's application window, which gets the keyboard of
# the display first (no click: where the application's own focus is stays as it is).
app_keys() {
  local side=$1 wid
  shift
  wid=$(on_desktop "$side" xdotool search --onlyvisible --name "^Pelu" | head -n 1)
  [ -n "$wid" ] || fail "$side shows no application window"
  on_desktop "$side" xdotool windowfocus --sync "$wid" key --clearmodifiers "$@"
}
# paste SIDE: Ctrl+V on the Transfer page as it stands, never clicked first: the page's focus
# scope must hold the keys by itself, also after a menu or a dialog.
paste() { app_keys "$1" ctrl+v; }

# skip_without_desktops [TOOL..]: exits 77 (skipped) unless this runs as root with ip(8)
# namespaces, and Xvfb, xdotool, import, dbus-daemon, the AT-SPI bindings and the given tools exist.
skip_without_desktops() {
  local tool
  if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
    echo "skipped: needs root and ip(8) for network namespaces"
    exit 77
  fi
  for tool in Xvfb xdotool import dbus-daemon "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
  done
  /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || { echo "skipped: no AT-SPI bindings"; exit 77; }
}

# The application copies below keep their HOME at WORK/SIDE/home/pelu and their console in
# WORK/SIDE/app.err (as desktop_start lays a side out).

# desktop_core_log WORK SIDE: the side's core log.
desktop_core_log() { cat "$1/$2/home/pelu/Documents/logs/core"/*/core.log 2>/dev/null || true; }

# desktop_core_started WORK SIDE: prints the side's core's device id and its name, once it started.
desktop_core_started() {
  desktop_core_log "$1" "$2" | sed -n 's/.* \[service\] started: deviceId=\([0-9a-f]*\), name=\(.*\)$/\1 \2/p' | head -n 1 | grep .
}

# desktop_core_links WORK SIDE PEER_ID: the side's core is linked to that peer now.
desktop_core_links() {
  desktop_core_log "$1" "$2" | grep -E "\[peers\] peer $3 (\(.*\) linked over link|is no longer linked)" | tail -n 1 |
    grep -q " linked over link "
}

# desktops_failure_report WORK SHOTS: screenshots of sides a and b into SHOTS and the tails of
# each side's console and core log.
desktops_failure_report() {
  local side
  for side in a b; do
    desktop_shot "$side" "$2/failure-$side.png"
    on_desktop "$side" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/tools/atspi_find.py" --dump >"$2/failure-$side-tree.txt"
  done
  echo "screenshots of the failure: $2"
  for side in a b; do
    echo "----- $side: console (tail)"
    tail -n 20 "$1/$side/app.err" 2>/dev/null
    echo "----- $side: core log (tail)"
    desktop_core_log "$1" "$side" | tail -n 15
  done
}

# stop_namespace NS: ends every process inside the namespace (TERM, then KILL after 5 s), also
# those started through wrappers whose PIDs a script did not keep, and deletes the namespace.
stop_namespace() {
  local inside
  inside=$(ip netns pids "$1" 2>/dev/null | tr '\n' ' ')
  # shellcheck disable=SC2086
  [ -z "$inside" ] || stop_processes $inside
  ip netns del "$1" 2>/dev/null
}

# ---- one application on a display of its own: the script keeps its folder in work, the
# application's PID in app_pid, other processes (Xvfb) in pids, and the application's console
# in WORK/run.out and WORK/run.err.

# app_run_cleanup: for the EXIT trap: kills the application and the other processes, removes work.
app_run_cleanup() {
  set +e
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "${work:?}"
}

# app_run_display SIZE: an Xvfb of that size under work, on a display number no other server
# holds, for the application: DISPLAY points at it and Qt uses xcb.
app_run_display() {
  xvfb_start - "$work" "$1"
  export DISPLAY=$xvfb_display
  export QT_QPA_PLATFORM=xcb
}

# app_run_fail MESSAGE: fail, with the tail of the application's console.
app_run_fail() {
  echo "FAIL: $*" >&2
  echo "----- console (tail)" >&2
  tail -n 30 "$work/run.out" "$work/run.err" >&2 2>/dev/null
  exit 1
}

# app_window: the application's visible window shows; its id is left in wid. (A search can
# fail while the application makes and drops windows at its start; the next try follows.)
app_window() {
  wid=$(xdotool search --onlyvisible --name "Pelu" 2>/dev/null | head -n 1) || wid=
  [ -n "$wid" ]
}

# ---- What a desktop shows, read through its accessibility tree

# ui SIDE: every showing object of the side's application, "ROLE<TAB>NAME<TAB>X<TAB>Y<TAB>W<TAB>H<TAB>FLAGS".
ui() { on_desktop "$1" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/tools/atspi_list.py"; }
# ui_box SIDE ROLE NAME-REGEX [MIN-WIDTH]: "X Y W H" of the first showing object of that role whose
# name matches (and that is at least MIN-WIDTH wide).
ui_box() {
  ui "$1" | awk -F'\t' -v r="$2" -v n="$3" -v w="${4:-0}" '$1 == r && $2 ~ n && $5 >= w { print $3, $4, $5, $6; exit }'
}
# ui_point SIDE SECONDS ROLE NAME-REGEX [MIN-WIDTH]: the centre "X Y" of such an object once it shows.
ui_point() {
  local x y w h
  found_box=
  wait_until "$2" "$1: no $3 \"$4\"" ui_found "$1" "$3" "$4" "${5:-0}"
  read -r x y w h <<<"$found_box"
  echo "$((x + w / 2)) $((y + h / 2))"
}
# ui_found SIDE ROLE NAME-REGEX: such an object shows; its box is left in found_box.
ui_found() { found_box=$(ui_box "$@") && [ -n "$found_box" ]; }
# ui_click SIDE SECONDS ROLE NAME-REGEX: a click on such an object once it shows.
ui_click() {
  local point
  point=$(ui_point "$@")
  # shellcheck disable=SC2086
  click_at "$1" $point
}
