#!/usr/bin/env bash
# Runs qmllint over every QML module of ours (the all_qmllint target of a configured build, with
# the settings of .qmllint.ini) and fails when it warns, naming each file and line.
#
# usage: check-qmllint.sh BUILD_DIR [TARGET]   (TARGET: all_qmllint unless given, e.g. pelu_frame_qmllint)
set -uo pipefail
build=${1:?usage: check-qmllint.sh BUILD_DIR [TARGET]}
target=${2:-all_qmllint}
keep_going=()
# Lint every module even when an earlier one warns.
[ -f "$build/build.ninja" ] && keep_going=(-- -k 0)
out=$(cmake --build "$build" --target "$target" "${keep_going[@]}" 2>&1)
rc=$?
# qmllint writes "Warning: <file>:<line>:<column>: <message>"; the lines after it show the code.
warnings=$(printf '%s\n' "$out" | grep -E '^Warning: ' || true)
if [ -n "$warnings" ]; then
  echo "check-qmllint: warnings (file:line:column):" >&2
  printf '%s\n' "$warnings" | sed 's/^Warning: /  /' >&2
  exit 1
fi
if [ $rc -ne 0 ]; then
  echo "check-qmllint: $target failed:" >&2
  printf '%s\n' "$out" | grep -vE '^(Info: |\[[0-9]+/[0-9]+\] )' | tail -n 40 >&2
  exit 1
fi
modules=$(printf '%s\n' "$out" | grep -c 'qmllint --bare' || true)
echo "check-qmllint: $modules modules lint clean"
