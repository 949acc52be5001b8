#!/usr/bin/env bash
# The simulator at scale: start-up of 65,536 devices, the loop's CPU share while it answers a
# scan of 10,000 of them at 1000 queries/s, and how many of them the scan finds. Prints each
# figure beside its goal as a ratio (below 100% meets the goal, except "found": 100%).
#
#   bench/sim_scale.sh [BUILD_DIR] [COUNT] [SCANNED]     (defaults: build, 65536, 10000)
#
# As root the run moves into a private network namespace (nothing leaves it and port 220
# meets no other program); otherwise it needs port 220 free and the right to bind it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
count=${2:-65536}
scanned=${3:-10000}

if [ "$(id -u)" = 0 ] && [ -z "${VANTOR_BENCH_NETNS:-}" ]; then
  exec env VANTOR_BENCH_NETNS=1 unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' \
    "$0" "$build" "$count" "$scanned"
fi

sim="$build/tools/sim/vantor-sim"
ctl="$build/tools/vantorctl/vantorctl"
for f in "$sim" "$ctl"; do
  [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# CPU seconds (user + system) the process has used so far.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}

: >"$work/sim.log"
start=$(date +%s.%N)
"$sim" --count "$count" --first 127.1.0.0 --no-broadcast --quiet >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 3000); do
  grep -qx ready "$work/sim.log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.01
done
grep -qx ready "$work/sim.log" || { echo "simulator not ready" >&2; exit 1; }
ready=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
ready_cpu=$(cpu_of "$sim_pid") # on a busy machine the elapsed time also holds others' work

# The last address of the scanned range.
last=$(awk -v n="$scanned" 'BEGIN { n -= 1; printf "127.1.%d.%d", int(n / 256), n % 256 }')
export VANTORM_HOME="$work" # default settings, nothing of the user's touched
cpu0=$(cpu_of "$sim_pid")
t0=$(date +%s.%N)
"$ctl" scan 127.1.0.0 "$last" --rate 1000 --json >"$work/out" 2>"$work/err" || true
t1=$(date +%s.%N)
cpu1=$(cpu_of "$sim_pid")
found=$(grep -c '"result":"ok"' "$work/out" || true)
line=$(grep '^scan:' "$work/err" || true)
achieved=$(sed -n 's/.* s, \([0-9.]*\)\/s (nominal.*/\1/p' <<<"$line")
share=$(awk -v c0="$cpu0" -v c1="$cpu1" -v t0="$t0" -v t1="$t1" 'BEGIN { print (c1 - c0) / (t1 - t0) }')

printf '%-34s %-14s %-10s %s\n' "figure" "measured" "goal" "ratio"
printf '%-34s %-14s %-10s %.1f%%\n' "start-up of $count devices" "$(printf '%.3f s' "$ready")" \
  "2 s" "$(awk -v r="$ready" 'BEGIN { print 100 * r / 2 }')"
printf '%-34s %-14s %-10s %.1f%%\n' "start-up, CPU time" "$(printf '%.3f s' "$ready_cpu")" \
  "2 s" "$(awk -v r="$ready_cpu" 'BEGIN { print 100 * r / 2 }')"
printf '%-34s %-14s %-10s %.1f%%\n' "loop CPU while answering" \
  "$(awk -v s="$share" 'BEGIN { printf "%.1f%% core", 100 * s }')" "20% core" \
  "$(awk -v s="$share" 'BEGIN { print 100 * s / 0.2 }')"
printf '%-34s %-14s %-10s %.1f%%\n' "queries/s sent by the scan" "${achieved:-?}" "1000" \
  "$(awk -v a="${achieved:-0}" 'BEGIN { print a / 10 }')"
printf '%-34s %-14s %-10s %.1f%%\n' "devices found of $scanned" "$found" "$scanned" \
  "$(awk -v f="$found" -v n="$scanned" 'BEGIN { print 100 * f / n }')"
