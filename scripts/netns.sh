#!/usr/bin/env bash
# Runs a command in a fresh network namespace with only the loopback interface up.
# Nothing inside can reach or multicast on the machine's real interfaces.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
if [ "${PELU_IN_NETNS:-}" = "1" ]; then
  exec "$@"
fi
runner=()
if [ "$(id -u)" -ne 0 ]; then runner=(unshare --map-root-user); fi
exec "${runner[@]}" unshare -n -- env PELU_IN_NETNS=1 bash -c 'ip link set lo up && ip link set lo multicast on 2>/dev/null; exec "$@"' netns "$@"
