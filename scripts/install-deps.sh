#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only
# those that are missing. Runs without a terminal and without standard input.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev
  qt6-base-dev libgl1-mesa-dev libx11-dev
  xvfb xauth
  poppler-utils
  desktop-file-utils shared-mime-info groff-base man-db dpkg-dev
)

# Two builds of this tree may run at once: one installs, the other waits.
exec 9>"${TMPDIR:-/tmp}/dupscan-memora-deps.lock"
flock 9

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo -n)
fi
export DEBIAN_FRONTEND=noninteractive
# Several builds may install at once; wait for the package lock rather than fail.
lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock[@]}" update </dev/null
"${sudo[@]}" apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}" </dev/null
