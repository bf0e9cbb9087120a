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
