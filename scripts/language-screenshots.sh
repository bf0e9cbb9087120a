#!/usr/bin/env bash
# Screenshots of the desktop shell and each of its pages in every catalogue language, taken on a
# virtual display inside a fresh network namespace: OUT_DIR/<tag>-<page>.png.
#   scripts/language-screenshots.sh build/default/bin/pelu-transfer /tmp/shots [tag...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Runs on the virtual display: start the app with its own documents folder, wait for its window,
# then click through the sidebar entries and grab the screen after each, and once more with the
# sidebar at its narrowest.
shoot() {
  local app=$1 tag=$2 out=$3 home
  home=$(mktemp -d)
  HOME=$home XDG_DOCUMENTS_DIR=$home/Documents LANGUAGE=$tag LANG=C.UTF-8 "$app" >"$home/app.log" 2>&1 &
  local pid=$!
  local window
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" | head -n1)
  xdotool windowsize "$window" 1100 720 windowmove "$window" 0 0
  # The shell is up once the sidebar is drawn: wait until the screen is no longer one colour.
  for _ in $(seq 1 120); do
    [ "$(import -window root -format '%k' info:- 2>/dev/null || echo 1)" -gt 8 ] && break
    sleep 0.5
  done
  local pages=(home send receive me) i=0
  for page in "${pages[@]}"; do
    # Sidebar entries: 44 high, 4 apart, starting 18 below the window top.
    xdotool mousemove --window "$window" 90 $((18 + i * 48 + 22)) click 1
    sleep 1
    import -window root "$out/$tag-$page.png"
    i=$((i + 1))
  done
  # The sidebar at its narrowest: drag its edge from 180 to well below 160.
  xdotool mousemove --window "$window" 180 400 mousedown 1 mousemove --window "$window" 150 400 \
    mousemove --window "$window" 100 400 mouseup 1
  sleep 1
  import -window root "$out/$tag-narrow.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
if [ "${1:-}" = --shoot ]; then
  shift
  shoot "$@"
  exit 0
fi

app=$(realpath "${1:?usage: language-screenshots.sh APP OUT_DIR [TAG...]}")
out=$(mkdir -p "${2:?usage: language-screenshots.sh APP OUT_DIR [TAG...]}" && realpath "$2")
shift 2
tags=("$@")
[ ${#tags[@]} -gt 0 ] || tags=(en de es fr ja ko pt-BR zh-Hans zh-Hant)


for tag in "${tags[@]}"; do
  "$here/netns.sh" xvfb-run -a -s "-screen 0 1100x720x24" "$here/language-screenshots.sh" --shoot "$app" "$tag" "$out"
  echo "$out/$tag-*.png"
done
