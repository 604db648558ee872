#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only
# those that are missing. Runs without a terminal and without standard input.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config clang
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3 libssl-dev libpq-dev
  qt6-base-dev libgl1-mesa-dev libx11-dev
  xvfb xauth openbox
  poppler-utils
  desktop-file-utils shared-mime-info groff-base man-db dpkg-dev
  python3 lintian
)
# The PostgreSQL server, for the tests of the server knowledge base only:
# without it those tests say they were skipped.
optional=(postgresql)

# Two builds of this tree may run at once: one installs, the other waits.
exec 9>"${TMPDIR:-/tmp}/dupscan-memora-deps.lock"
flock 9

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || missing_optional+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo -n)
fi
export DEBIAN_FRONTEND=noninteractive
# Several builds may install at once; wait for the package lock rather than fail.
lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock[@]}" update </dev/null || true
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}" </dev/null
fi
if [ ${#missing_optional[@]} -gt 0 ]; then
  echo "installing: ${missing_optional[*]}"
  "${sudo[@]}" apt-get "${lock[@]}" install -y --no-install-recommends \
    "${missing_optional[@]}" </dev/null ||
    echo "could not install ${missing_optional[*]}: the server knowledge base tests will be skipped"
fi
