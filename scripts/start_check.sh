#!/usr/bin/env bash
# Starts the console once and checks that it comes up and closes cleanly. COMMAND is the console
# itself or something that ends in it by exec, such as scripts/run.sh, which builds it first.
# Once the console runs, this waits up to SECONDS for "Vantor Manager started." in its
# vantorm.log, sends it SIGTERM (it then closes its main window as on a user's close) and
# expects COMMAND to exit with 0.
#   scripts/start_check.sh [--xvfb] SECONDS COMMAND [ARG...]
# --xvfb runs COMMAND under a virtual X server (xvfb-run -a); without it, set QT_QPA_PLATFORM
# (e.g. offscreen). The console keeps its files in $VANTORM_HOME, a new temporary folder when
# unset. As root, everything runs in a private network namespace holding only loopback, so the
# console's sockets never meet this machine's network or other programs' ports.
set -euo pipefail

if [ "$(id -u)" -eq 0 ] && [ -z "${START_CHECK_NETNS:-}" ]; then
  exec unshare --net -- env START_CHECK_NETNS=1 "$0" "$@"
fi
[ -n "${START_CHECK_NETNS:-}" ] && ip link set lo up

xvfb=()
if [ "${1:-}" = --xvfb ]; then
  xvfb=(xvfb-run -a)
  shift
fi
[ $# -ge 2 ] || { echo "usage: start_check.sh [--xvfb] SECONDS COMMAND [ARG...]" >&2; exit 2; }
seconds=$1
shift
command="$*"
work=$(mktemp -d /tmp/start-check-XXXXXX)
export VANTORM_HOME=${VANTORM_HOME:-$work/home}
log=$VANTORM_HOME/vantorm.log
out=$work/output
fail() {
  echo "start check: $*" >&2
  echo "--- output of $command" >&2
  tail -n 60 "$out" >&2 || true
  echo "--- $log" >&2
  cat "$log" >&2 2>/dev/null || true
  exit 1
}

# The shell that starts COMMAND writes its process id and then becomes COMMAND, so the id stays
# the console's through run.sh's exec.
"${xvfb[@]}" bash -c 'echo $$ >"$0"; exec "$@"' "$work/pid" "$@" >"$out" 2>&1 &
launcher=$!
trap 'kill -KILL "$launcher" $(cat "$work/pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT

# COMMAND may build the console first: wait as long as it takes, while it runs.
pid=""
while [ -z "$pid" ]; do
  kill -0 "$launcher" 2>/dev/null || fail "'$command' ended before the console started"
  p=$(cat "$work/pid" 2>/dev/null || true)
  [ -n "$p" ] && [ "$(basename "$(readlink "/proc/$p/exe" 2>/dev/null)")" = vantorm ] && pid=$p
  sleep 1
done

waited=0
until grep -qF "Vantor Manager started." "$log" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || fail "the console ended before it logged \"Vantor Manager started.\""
  [ "$waited" -lt "$seconds" ] || fail "no \"Vantor Manager started.\" in $log after ${seconds}s"
  sleep 1
  waited=$((waited + 1))
done

kill -TERM "$pid"
for _ in $(seq 30); do
  kill -0 "$launcher" 2>/dev/null || break
  sleep 1
done
kill -0 "$launcher" 2>/dev/null && fail "the console did not close within 30 s of SIGTERM"
status=0
wait "$launcher" || status=$?
[ "$status" -eq 0 ] || fail "'$command' exited with $status after SIGTERM"
echo "start check: the console started (\"Vantor Manager started.\" after ${waited}s) and closed on SIGTERM with exit status 0"
