#!/usr/bin/env bash
# The Debian package: CPack makes it from the installation rules; it holds
# exactly the installed tree under /usr, depends on the libraries the
# programs link (computed, so never empty), and its programs run once
# unpacked anywhere.
# Usage: deb_test.sh BUILD
set -uo pipefail
build=$(realpath "$1") || exit 2
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; exit 1; }
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single .deb"
  exit 1
fi
deb=${debs[0]}

# The listing: the installed tree under usr/, nothing else.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort >"$work/listing"
diff -u "$here/installed_tree_test.txt" "$work/listing" || fail "the package holds other files"
dpkg-deb -c "$deb" | awk '{print $2}' | grep -qv '^root/root$' && fail "files not owned by root"

# Dependencies worked out from the programs' libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libsqlite3-0; do
  case ", $depends," in
  *", $lib "* | *", $lib,"*) ;;
  *) fail "Depends lacks $lib: '$depends'" ;;
  esac
done

# Unpacked into a folder of its own, the programs run.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
bin=$work/root/usr/bin
version=$("$bin/dupscan" /V | head -1)
case $version in
dupscan\ v*) ;;
*) fail "dupscan /V printed '$version'" ;;
esac
echo content >"$work/a.txt"
"$bin/memora-cli" add "$work/new.mdb" "$work/a.txt" || fail "memora-cli add on a new database failed"
count=$("$bin/memora-cli" count "$work/new.mdb") || fail "memora-cli count failed"
[ "$count" = 1 ] || fail "memora-cli count printed '$count', expected 1"

exit $failed
