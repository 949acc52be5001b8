#!/usr/bin/env bash
# Range scan pace: 256 simulated devices on 127.0.1.0-127.0.1.255, scanned with
# `vantorctl scan` at each speed of the search dialog. Prints, per speed, the achieved send
# rate against the nominal one and how many devices were found.
#
#   bench/scan_rate.sh [BUILD_DIR] [RATES...]      (defaults: build, 1000 100 10 1)
#
# As root the whole run moves into a private network namespace (nothing leaves it and the
# fixed ports meet no other program); otherwise it runs on the host's loopback, which needs
# port 220 free and the right to bind it. The 1/s pass alone takes over four minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
shift || true
rates=("${@:-1000 100 10 1}")
read -r -a rates <<<"${rates[*]}"

if [ "$(id -u)" = 0 ] && [ -z "${VANTOR_BENCH_NETNS:-}" ]; then
  exec env VANTOR_BENCH_NETNS=1 unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' \
    "$0" "$build" "${rates[@]}"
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

: >"$work/sim.log"
"$sim" --count 256 --first 127.0.1.0 --no-broadcast --quiet >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/sim.log" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done
grep -qx ready "$work/sim.log" || { echo "simulator not ready" >&2; exit 1; }

export VANTORM_HOME="$work" # default settings, nothing of the user's touched
printf '%-10s %-12s %-12s %-9s %-10s %s\n' "speed" "nominal/s" "achieved/s" "ratio" "found" "scan time"
for rate in "${rates[@]}"; do
  start=$(date +%s.%N)
  "$ctl" scan 127.0.1.0 127.0.1.255 --rate "$rate" --json >"$work/out" 2>"$work/err" || true
  end=$(date +%s.%N)
  line=$(grep '^scan:' "$work/err" || true)
  # "scan: 256 of 256 addresses queried in 0.255 s, 1000.1/s (nominal 1000/s), 256 devices found"
  achieved=$(sed -n 's/.* s, \([0-9.]*\)\/s (nominal.*/\1/p' <<<"$line")
  found=$(grep -c '"result":"ok"' "$work/out" || true)
  ratio=$(awk -v a="${achieved:-0}" -v n="$rate" 'BEGIN { printf "%.1f%%", 100 * a / n }')
  printf '%-10s %-12s %-12s %-9s %-10s %.1f s\n' "$rate/s" "$rate" "${achieved:-?}" "$ratio" \
    "$found/256" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')"
done
