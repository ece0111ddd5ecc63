# Shared by the window tests' session runners (with-wayland.sh, with-gnome.sh; sourced): waiting,
# with a bound, for the compositor they started to come up. Needs $compositor (its pid),
# $compositor_name, $compositor_log, $runner (the runner's name for messages) and $limit (seconds);
# a runner may define more_logs to add what else helps to read a failure.

# Runs the command once the compositor is still there; a compositor that ended fails the run.
started() {
  kill -0 "$compositor" 2>/dev/null || {
    echo "$runner: $compositor_name ended:" >&2
    tail -40 "$compositor_log" >&2
    exit 1
  }
  "$@"
}
# wait_up <what failed> <command...>: until the command succeeds, for $limit seconds at most.
wait_up() {
  local what=$1 end=$((SECONDS + limit))
  shift
  until started "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "$runner: $what within ${limit}s; $compositor_name's log:" >&2
      tail -40 "$compositor_log" >&2
      ! declare -F more_logs >/dev/null || more_logs
      exit 1
    fi
    sleep 0.05
  done
}
