#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a normal build, once
# under AddressSanitizer + UndefinedBehaviorSanitizer, and once without the console (core,
# vantorctl, simulator and their tests), where a Qt Widgets include in the core cannot build.
# The normal build is also packaged and the package installed into a scratch root.
# With clang present (setup.sh installs it), every fuzz target is built and run over its seeds
# and a few seconds of random inputs (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${JOBS:-2}

cmake -S . -B build -G Ninja -Wno-dev >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)
scripts/package_check.sh build

cmake -S . -B build-asan -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON \
      -DVANTOR_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   LSAN_OPTIONS=suppressions=$PWD/../tests/lsan.supp \
   ctest -j"$jobs" --output-on-failure --timeout 600)
cmake -S . -B build-nogui -G Ninja -Wno-dev -DVANTOR_GUI=OFF -DVANTOR_BENCH=OFF >/dev/null
cmake --build build-nogui -j"$jobs"
(cd build-nogui && ctest -j"$jobs" --output-on-failure --timeout 300)
if command -v clang++ >/dev/null; then
    scripts/fuzz.sh
else
    echo "note: no clang++, fuzz targets not run"
fi
echo "all tests passed (normal, sanitizer and GUI-off builds, fuzz smoke run)"
