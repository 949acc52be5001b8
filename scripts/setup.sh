#!/usr/bin/env bash
# Installs what the build, the tests, the package check, the fuzz run, the console and the demo
# need on Debian 12 (apt-get). Installs only what is missing, so a second run is quick.
# Recommended packages are left out, so every package needed is named here: a new minimal
# system has nothing else (scripts/ci_fresh.sh proves it). Packages that only CI's test peers
# need are in scripts/ci-packages.txt.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # Qt's chart module needs the OpenGL module's development files, which qt6-base-dev only
  # recommends.
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-wqy-microhei qt6-translations-l10n
  # The Debian package: dpkg-shlibdeps, and 'file', which CPack's deb generator calls.
  dpkg-dev file
  # The console under a virtual X server; network namespaces for the tests and the demo.
  xvfb xauth iproute2
  # vantorctl's backup history (git repositories) and its metrics endpoint (HTTP).
  libgit2-dev libcivetweb-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run this as root once (no sudo here)" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
