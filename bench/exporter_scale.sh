#!/usr/bin/env bash
# The metrics exporter in front of many simulated devices: after a warm-up it measures, over a
# window, the exporter's CPU share and RSS, the time a scrape takes and the size of /metrics.
# Each figure is printed beside its goal as a ratio (below 100% meets the goal, except the
# reports received and the devices up: 100% there).
#
#   bench/exporter_scale.sh [BUILD_DIR] [COUNT] [INTERVAL_S] [WINDOW_S]
#                                        (defaults: build, 10000, 5, 60)
#
# As root the run moves into a private network namespace (nothing leaves it and the ports meet
# no other program); otherwise it needs ports 220, 1324 and 9650 free and the right to bind 220.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
count=${2:-10000}
interval=${3:-5}
window=${4:-60}

if [ "$(id -u)" = 0 ] && [ -z "${VANTOR_BENCH_NETNS:-}" ]; then
  exec env VANTOR_BENCH_NETNS=1 unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' \
    "$0" "$build" "$count" "$interval" "$window"
fi

sim="$build/tools/sim/vantor-sim"
ctl="$build/tools/vantorctl/vantorctl"
for f in "$sim" "$ctl"; do
  [ -x "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "needs curl" >&2; exit 1; }

work=$(mktemp -d)
sim_pid= exp_pid=
cleanup() {
  [ -n "$exp_pid" ] && kill "$exp_pid" 2>/dev/null && wait "$exp_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cpu_of() { # CPU seconds (user + system) used so far
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}
rss_mib() {
  awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"
}
udp_drops() { # datagrams the namespace's UDP sockets dropped for a full receive buffer
  awk '/^Udp:/ { if (!h) { for (i = 1; i <= NF; i++) col[$i] = i; h = 1 } else print $col["RcvbufErrors"] }' \
    /proc/net/snmp
}
wait_line() { # FILE PATTERN PID SECONDS
  for _ in $(seq $(($4 * 10))); do
    grep -q "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || { cat "$1" >&2; return 1; }
    sleep 0.1
  done
  echo "timed out waiting for '$2'" >&2
  return 1
}

"$sim" --count "$count" --first 127.1.0.0 --no-broadcast --quiet >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_line "$work/sim.log" '^ready$' "$sim_pid" 300

last=$(awk -v n="$count" 'BEGIN { n -= 1; printf "127.1.%d.%d", int(n / 256), n % 256 }')
# Every address of the range, as a device list file of the console would give them.
awk -v n="$count" 'BEGIN {
  print "[bench]"; print "total=" n
  for (i = 0; i < n; i++) {
    printf "ip%d=127.1.%d.%d\nmac%d=00:00:00:00:00:00\n", i, int(i / 256), i % 256, i
  }
}' >"$work/devices.dat"
export VANTORM_HOME="$work"
"$ctl" exporter --interval "$interval" --devices "$work/devices.dat" \
  --listen 127.0.0.1:9650 >"$work/exp.log" 2>&1 &
exp_pid=$!
wait_line "$work/exp.log" 'serving http://' "$exp_pid" 60

# Warm-up: every device up on the page (or two minutes).
up=0
for _ in $(seq 120); do
  up=$(curl -s http://127.0.0.1:9650/metrics | grep -c '^vantor_up{.*} 1$' || true)
  [ "$up" -ge "$count" ] && break
  sleep 1
done
echo "warm-up: $up of $count devices up"

cpu0=$(cpu_of "$exp_pid")
sim_cpu0=$(cpu_of "$sim_pid")
drops0=$(udp_drops)
t0=$(date +%s.%N)
reports0=$(curl -s http://127.0.0.1:9650/metrics | awk '/^vantor_exporter_reports_total / { print $2 }')
# Scrapes during the window, as Prometheus would make them (one per interval).
scrapes=0 worst=0 sum=0 size=0
end=$(awk -v t="$t0" -v w="$window" 'BEGIN { printf "%.3f", t + w }')
while awk -v e="$end" -v n="$(date +%s.%N)" 'BEGIN { exit !(n < e) }'; do
  read -r took bytes < <(curl -s -o /dev/null -w '%{time_total} %{size_download}\n' \
    http://127.0.0.1:9650/metrics)
  scrapes=$((scrapes + 1))
  sum=$(awk -v a="$sum" -v b="$took" 'BEGIN { print a + b }')
  worst=$(awk -v a="$worst" -v b="$took" 'BEGIN { print (b > a ? b : a) }')
  size=$bytes
  sleep "$interval"
done
t1=$(date +%s.%N)
cpu1=$(cpu_of "$exp_pid")
sim_cpu1=$(cpu_of "$sim_pid")
drops1=$(udp_drops)
reports1=$(curl -s http://127.0.0.1:9650/metrics | awk '/^vantor_exporter_reports_total / { print $2 }')
up=$(curl -s http://127.0.0.1:9650/metrics | grep -c '^vantor_up{.*} 1$' || true)
rss=$(rss_mib "$exp_pid")

kill -TERM "$exp_pid"
wait "$exp_pid" || true
exp_pid=
stop_line=$(grep 'stopped (' "$work/exp.log" || echo "no stop line")

awk -v n="$count" -v iv="$interval" -v el="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    -v c0="$cpu0" -v c1="$cpu1" -v rss="$rss" -v s="$scrapes" -v sum="$sum" -v worst="$worst" \
    -v size="$size" -v r0="$reports0" -v r1="$reports1" -v up="$up" 'BEGIN {
  cpu = 100 * (c1 - c0) / el
  rate = (r1 - r0) / el
  mean = s ? sum / s : 0
  printf "devices %d, interval %d s, window %.0f s\n", n, iv, el
  printf "%-28s %12s %12s %8s\n", "figure", "measured", "goal", "ratio"
  printf "%-28s %11.1f%% %11d%% %7.0f%%\n", "exporter CPU (one core)", cpu, 25, 100 * cpu / 25
  printf "%-28s %9.1f MiB %8d MiB %7.0f%%\n", "exporter RSS", rss, 200, 100 * rss / 200
  printf "%-28s %10.3f s %10.1f s %7.0f%%\n", "scrape time (mean)", mean, 1, 100 * mean
  printf "%-28s %10.3f s %10.1f s %7.0f%%\n", "scrape time (worst)", worst, 1, 100 * worst
  printf "%-28s %8.1f MiB %8d MiB %7.0f%%\n", "/metrics size", size / 1048576, 64, 100 * size / 1048576 / 64
  printf "%-28s %10.0f/s %10.0f/s %7.0f%%\n", "reports received", rate, n / iv, 100 * rate / (n / iv)
  printf "%-28s %12d %12d %7.0f%%\n", "devices up at the end", up, n, 100 * up / n
}'
awk -v el="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" -v c0="$sim_cpu0" \
    -v c1="$sim_cpu1" -v d0="$drops0" -v d1="$drops1" 'BEGIN {
  printf "simulator CPU (one core) %.1f%%, datagrams dropped for full receive buffers %d\n",
    100 * (c1 - c0) / el, d1 - d0
}'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$stop_line"
