#!/usr/bin/env bash
# Installs what is missing, builds the console and starts it. Arguments go to the console
# (e.g. -d1 for the debug levels of the operation log).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -Wno-dev >/dev/null
cmake --build build -j2 --target vantorm
exec build/src/vantorm "$@"
