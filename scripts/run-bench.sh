#!/usr/bin/env bash
# Runs every benchmark binary (bench_*) of a build inside a fresh network namespace.
set -euo pipefail
bin=${1:?usage: run-bench.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
found=0
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$here/netns.sh" "$b" "${@:2}"
done
[ "$found" = 1 ] || echo "no benchmarks built"
