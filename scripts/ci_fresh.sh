#!/usr/bin/env bash
# CI on a new machine, every time. Makes a new minimal Debian root (mmdebstrap, variant apt)
# from this machine's own apt sources and options, clones the commit being tested into it and
# runs the README's commands there, as a new user would: a package scripts/setup.sh does not
# name is missing there, and the run fails where that user's would. Then the Debian package
# goes onto a second new root with apt alone, where only what it depends on is installed.
#   scripts/ci_fresh.sh     (as root; .ci/run calls it)
# Stages in the root, each in a private mount and process namespace:
#   setup  scripts/setup.sh
#   run    xvfb-run -a scripts/run.sh: builds the console, which must start and close cleanly
#   test   scripts/test.sh, after the test peers listed in scripts/ci-packages.txt
# Each stage's output goes to its log, which is printed when the stage fails. Both roots are
# removed at the end, also on failure.
#   VANTOR_CI_DIR   where the roots are made (default /var/tmp; they take about 6 GB)
#   VANTOR_CI_KEEP  when set, the roots and logs are kept for a look afterwards
set -euo pipefail
started=$SECONDS
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
say() { echo "ci: $*"; }
die() { echo "ci: $*" >&2; exit 1; }
elapsed() { local s=$((SECONDS - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

[ "$(id -u)" -eq 0 ] || die "run this as root: making the root, chroot and mounts need it"
commit=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  say "note: uncommitted changes in $repo are not part of this run"

# On the host, only mmdebstrap and what it depends on.
if ! command -v mmdebstrap >/dev/null; then
  say "installing mmdebstrap on this machine"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
fi

# This machine's apt sources, as they are: the root gets its packages where this machine does.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -qE '^[[:space:]]*(deb[[:space:]]|Types:)' "$f" && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || die "no apt sources on this machine"
# The first suite named decides which packages make up the minimal system.
suite=$(awk '/^[[:space:]]*#/ { next }
             /^Suites:/ { print $2; exit }
             /^[[:space:]]*deb[[:space:]]/ { sub(/\[[^]]*\]/, ""); print $3; exit }' "${sources[@]}")
[ -n "$suite" ] || die "no suite found in ${sources[*]}"
# Its apt options too (a proxy, index and validity settings). Files that install hooks are left
# out: hooks call this machine's own programs, which the root does not have.
aptopts=()
for f in /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] || continue
  grep -qE 'Invoke|Pre-Install-Pkgs' "$f" && continue
  aptopts+=(--aptopt="$f")
done

work=$(mktemp -d "${VANTOR_CI_DIR:-/var/tmp}/vantor-ci-XXXXXX")
root=$work/root
bare=$work/bare
logs=$work/logs
mkdir "$logs"

# Removes the roots, but only with nothing mounted below them. The stages' mounts live in
# namespaces of their own, which are gone once their processes are; a mount still seen here
# is one this machine shares (a bind of its /dev or /proc), so it is unmounted first, and the
# folder is left in place if that fails.
cleanup() {
  local status=$?
  if [ -n "${VANTOR_CI_KEEP:-}" ]; then
    say "kept $work"
    exit "$status"
  fi
  local mounts
  mounts=$(findmnt -rn -o TARGET | grep -F "$work/" | sort -r || true)
  for m in $mounts; do umount "$m" || true; done
  mounts=$(findmnt -rn -o TARGET | grep -F "$work/" || true)
  if [ -n "$mounts" ]; then
    echo "ci: still mounted, so $work is left in place:" >&2
    echo "$mounts" >&2
    exit 1
  fi
  rm -rf --one-file-system "$work"
  if [ -e "$work" ]; then say "could not remove $work"; else say "root removed: $work"; fi
  say "$([ "$status" -eq 0 ] && echo passed || echo FAILED) in $(elapsed "$started")"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Lines that mark a step inside a stage; they show while it runs, the rest stays in its log.
steps='^(I: success|setup:|start check:|package check:|fuzz targets passed|all tests passed|note:)|tests passed|tests failed|\(Skipped\)'

# stage NAME COMMAND...: runs COMMAND with its output in NAME's log, printed if it fails.
stage() {
  local name=$1 start=$SECONDS
  shift
  say "== $name: $(date +%T) $*"
  if "$@" 2>&1 | tee "$logs/$name.log" | { grep --line-buffered -E "$steps" || true; }; then
    say "== $name: passed in $(elapsed "$start")"
  else
    echo "ci: == $name: FAILED after $(elapsed "$start"); its log ($logs/$name.log):" >&2
    cat "$logs/$name.log" >&2
    exit 1
  fi
}

# in_root ROOT SCRIPT: runs SCRIPT with bash inside ROOT as root, in private mount and process
# namespaces: proc, sys, dev (with dev/pts and dev/shm) and a new tmpfs on /tmp are mounted
# there and die with the namespace, which ends with the last process started in it. The root
# is a mount point of its own, as 'ip netns' expects of /. The environment is a login's, plus
# the mark the package check looks for.
in_root() {
  unshare --mount --propagation private --pid --fork --kill-child -- bash -euc '
    r=$1
    mount --bind "$r" "$r"
    mount -t proc proc "$r/proc"
    mount -t sysfs sysfs "$r/sys"
    mount --rbind /dev "$r/dev"
    mount -t tmpfs tmpfs "$r/tmp"
    chroot "$r" /usr/bin/env -i HOME=/root TERM=dumb VANTOR_CI_FRESH_ROOT=1 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -euc "$2"
  ' in_root "$1" "$2"
}

say "commit $commit of $repo"
say "a new $suite root in $root, from ${sources[*]}"
stage root mmdebstrap --variant=apt --mode=root --format=directory "${aptopts[@]}" \
  "$suite" "$root" "${sources[@]}"
# The package's root is a copy of the new root, made before anything else goes into it.
cp -a "$root" "$bare"
stage clone bash -c 'git clone -q --no-hardlinks --no-checkout "$1" "$2" &&
                     git -C "$2" checkout -q --detach "$3" && git -C "$2" log -1 --format="%h %s"' \
  clone "$repo" "$root/src" "$commit"

stage setup in_root "$root" 'cd /src && scripts/setup.sh'
stage run in_root "$root" 'cd /src && scripts/start_check.sh --xvfb 60 scripts/run.sh'
peers=$(sed 's/#.*//' "$root/src/scripts/ci-packages.txt" | xargs)
if [ -n "$peers" ]; then
  stage test-peers in_root "$root" "export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $peers"
fi
stage test in_root "$root" 'cd /src && scripts/test.sh'

# The package on a system that has nothing else: apt installs what it depends on, and only that
# (and the ip tool, which the start check uses for its network namespace).
debs=("$root"/src/build/vantor-manager_*.deb)
[ -f "${debs[0]}" ] || die "no package in $root/src/build"
cp "${debs[0]}" "$root/src/scripts/start_check.sh" "$bare/var/tmp/"
deb=/var/tmp/$(basename "${debs[0]}")
stage package in_root "$bare" "export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $deb iproute2
  vantorm --version
  vantorctl --version
  QT_QPA_PLATFORM=offscreen /var/tmp/start_check.sh 60 vantorm"
