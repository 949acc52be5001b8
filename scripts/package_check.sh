#!/usr/bin/env bash
# Builds the Debian package of a build tree, installs it into a scratch root and checks what
# landed there: the programs run from it, the help documents are where the console looks for
# them, and every package it depends on is installed on this machine.
#   scripts/package_check.sh [BUILD_DIR]     (default: build)
# Inside CI's throwaway Debian root (scripts/ci_fresh.sh sets VANTOR_CI_FRESH_ROOT there), the
# package goes onto the system itself with apt, as a user installs it, the installed console is
# started once, and the package is removed again. Never so on a developer's machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
fail() { echo "package check: $*" >&2; exit 1; }

rm -f "$build"/vantor-manager_*.deb
# The help documents' file names are Chinese, and the archive library cpack writes the package
# with reads file names through the locale: under the C locale of a system with no LANG set it
# cannot read them. C.UTF-8 is part of every Debian system.
out=$(cd "$build" && LC_ALL=C.UTF-8 cpack -G DEB 2>&1) || { echo "$out" >&2; fail "cpack failed"; }
deb="$build/vantor-manager_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "cpack made no $deb"

system=""
[ -n "${VANTOR_CI_FRESH_ROOT:-}" ] && system=1
if [ -n "$system" ]; then
  # apt fetches what the package depends on (recommended packages left out: what it depends on
  # must be enough) and refuses a dependency it cannot meet.
  [ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
  out=$(DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" 2>&1) ||
    { echo "$out" >&2; fail "apt-get could not install $deb"; }
  root=""
else
  # Into an empty root with its own package database: the package's own dependencies live on
  # the host, so they are checked below against the host's database instead.
  root=$(mktemp -d /tmp/vantor-pkg-XXXXXX)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  dpkg --root="$root" --log="$root/dpkg.log" --force-depends --force-not-root \
       --force-script-chrootless -i "$deb" >/dev/null 2>&1 || fail "dpkg could not install $deb"
fi
dpkg --root="${root:-/}" -s vantor-manager | grep -q '^Status: install ok installed' ||
  fail "the package is not installed in ${root:-the system}"

for f in usr/bin/vantorm usr/bin/vantorctl usr/bin/vantor-sim \
         usr/share/applications/vantor-manager.desktop \
         usr/share/icons/hicolor/256x256/apps/vantor-manager.png \
         usr/share/man/man1/vantorctl.1 usr/share/man/man1/vantorm.1 \
         usr/share/bash-completion/completions/vantorctl; do
  [ -s "$root/$f" ] || fail "missing /$f"
done

# The programs run from where the package put them.
[ "$("$root/usr/bin/vantorctl" --version)" = "vantorctl $version" ] || fail "vantorctl --version"
[ "$("$root/usr/bin/vantorm" --version)" = "vantorm $version" ] || fail "vantorm --version"
"$root/usr/bin/vantor-sim" --help >/dev/null 2>&1 || fail "vantor-sim --help"

# The installed console looks for its help documents in the folder its --help names.
docs=$("$root/usr/bin/vantorm" --help | sed -n '/PDFs in$/{n;s/^ *//;p}')
[ "$docs" = "$root/usr/share/doc/vantor-manager" ] || fail "help documents looked for in '$docs'"
for pdf in "Vantor Manager快速入门.pdf" "Vantor Manager参考手册.pdf"; do
  head -c 5 "$docs/$pdf" 2>/dev/null | grep -q '%PDF-' || fail "no PDF $docs/$pdf"
done

# Every dependency (one of each alternative, at the version asked for) is installed here.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libqt6core6 libqt6widgets6 libc6 qt6-qpa-plugins; do
  grep -q "\b$want\b" <<<"$depends" || fail "Depends lacks $want: $depends"
done
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  met=""
  IFS='|' read -ra alternatives <<<"$group"
  for alt in "${alternatives[@]}"; do
    read -r name op ver <<<"$(sed -E 's/[()]/ /g' <<<"$alt")"
    have=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)
    [[ $have == "install ok installed "* ]] || continue
    if [ -z "${op:-}" ] || dpkg --compare-versions "${have##* }" "$op" "$ver"; then met=1; fi
  done
  [ -n "$met" ] || fail "dependency not met on this machine: $group"
done

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/vantor-manager.desktop"
fi
if command -v man >/dev/null; then
  # Under a UTF-8 locale, as the pages' Chinese texts are read.
  for page in vantorctl vantorm; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1" 2>&1 >/dev/null | grep . &&
      fail "man page $page.1 has warnings"
  done
fi
# The completion offers the commands.
words=$(bash -c 'source "$1"; COMP_WORDS=(vantorctl pri); COMP_CWORD=1; _vantorctl
                 echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/vantorctl")
[ "$words" = "printer printer-reset printer-test" ] || fail "bash completion offers '$words'"

if [ -z "$system" ]; then
  echo "package check: $(basename "$deb") installs into a scratch root and works"
  exit 0
fi
# The installed console as its menu entry starts it, by name, with no build tree around it.
QT_QPA_PLATFORM=offscreen scripts/start_check.sh 60 vantorm || fail "the installed console"
out=$(DEBIAN_FRONTEND=noninteractive apt-get purge -y vantor-manager 2>&1) ||
  { echo "$out" >&2; fail "apt-get could not remove the package"; }
[ ! -e /usr/bin/vantorm ] || fail "/usr/bin/vantorm is left after the package's removal"
echo "package check: $(basename "$deb") installs with apt, its console starts and closes, and it is removed again"
