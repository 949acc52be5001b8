#!/usr/bin/env bash
# The console with simulated devices, both inside a private network namespace that holds only
# a loopback interface: the local search and the factory reset broadcast, and here their
# broadcasts can never reach a real network. Needs root (or sudo) for the namespace and for
# the devices' port 220. Arguments go to the console (e.g. -d1).
#
#   scripts/demo.sh                       11 devices, 127.0.0.10 .. 127.0.0.20
#   DEMO_DEVICES=30 scripts/demo.sh -d1
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -Wno-dev >/dev/null
cmake --build build -j2 --target vantorm vantor-sim
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo --preserve-env=DISPLAY,XAUTHORITY,VANTORM_HOME,QT_QPA_PLATFORM"
export VANTORM_HOME=${VANTORM_HOME:-$PWD/build/demo-home}
mkdir -p "$VANTORM_HOME"
exec $sudo unshare --net -- bash -c '
  set -e
  ip link set lo up
  ip route add default dev lo src 127.0.0.1   # 255.255.255.255 stays on this loopback
  build/tools/sim/vantor-sim --count "${DEMO_DEVICES:-11}" --first 127.0.0.10 --quiet &
  sim=$!
  trap "kill $sim 2>/dev/null" EXIT
  build/src/vantorm "$@"
' demo "$@"
