#!/usr/bin/env bash
# The console with simulated devices, both inside a private network namespace that holds only
# a loopback interface: the local search and the factory reset broadcast, and here their
# broadcasts can never reach a real network. Needs root (or sudo) for the namespace and for
# the devices' port 220. Arguments go to the console (e.g. -d1).
#
#   scripts/demo.sh                       11 devices, 127.0.0.10 .. 127.0.0.20
#   DEMO_DEVICES=30 scripts/demo.sh -d1
#   DEMO_SYSLOG_RATE=20 scripts/demo.sh   syslog messages per second towards the console
#                                         (default 2; 0: none)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -Wno-dev >/dev/null
cmake --build build -j2 --target vantorm vantor-sim
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo --preserve-env=DISPLAY,XAUTHORITY,VANTORM_HOME,QT_QPA_PLATFORM,DEMO_DEVICES,DEMO_SYSLOG,DEMO_SYSLOG_RATE"
export VANTORM_HOME=${VANTORM_HOME:-$PWD/build/demo-home}
mkdir -p "$VANTORM_HOME"
# The devices report to the console's syslog port ("syslogport" of its settings, default 514).
syslog_port=$(sed -n 's/^syslogport=\([0-9]*\).*/\1/p' "$VANTORM_HOME/vantorm.ini" 2>/dev/null || true)
export DEMO_SYSLOG="127.0.0.1:${syslog_port:-514}"
exec $sudo unshare --net -- bash -c '
  set -e
  ip link set lo up
  ip route add default dev lo src 127.0.0.1   # 255.255.255.255 stays on this loopback
  syslog=()
  rate=${DEMO_SYSLOG_RATE:-2}
  [ "$rate" != 0 ] && syslog=(--syslog "$DEMO_SYSLOG" --syslog-rate "$rate")
  build/tools/sim/vantor-sim --count "${DEMO_DEVICES:-11}" --first 127.0.0.10 --quiet \
    "${syslog[@]}" &
  sim=$!
  trap "kill $sim 2>/dev/null" EXIT
  build/src/vantorm "$@"
' demo "$@"
