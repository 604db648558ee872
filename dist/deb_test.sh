#!/usr/bin/env bash
# The Debian package: CPack makes it from the installation rules; it holds
# exactly the installed tree under /usr and the package's own files (its
# copyright, changelog and lintian overrides), depends on the libraries the
# programs link (computed, so never empty), carries the project's version
# in its name, programs and manual pages, passes lintian --pedantic with
# nothing but its documented overrides, and its programs run once unpacked
# anywhere.
# Usage: deb_test.sh BUILD VERSION
set -uo pipefail
build=$(realpath "$1") || exit 2
version=$2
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

# The listing: the installed tree under usr/ and the package's own files.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort >"$work/listing"
{
  cat "$here/installed_tree_test.txt"
  printf '%s\n' share/doc/dupscan-memora/changelog.Debian.gz share/doc/dupscan-memora/copyright \
    share/lintian/overrides/dupscan-memora
} | LC_ALL=C sort >"$work/expected"
diff -u "$work/expected" "$work/listing" || fail "the package holds other files"
dpkg-deb -c "$deb" | awk '{print $2}' | grep -qv '^root/root$' && fail "files not owned by root"

# Dependencies worked out from the programs' libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libsqlite3-0; do
  case ", $depends," in
  *", $lib "* | *", $lib,"*) ;;
  *) fail "Depends lacks $lib: '$depends'" ;;
  esac
done

# The package checker finds nothing but what the overrides explain (it
# warns when it runs as root, which says nothing of the package).
if command -v lintian >/dev/null; then
  lintian --pedantic "$deb" >"$work/lintian.log" 2>&1 || fail "lintian failed"
  grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" >"$work/tags"
  [ ! -s "$work/tags" ] || fail "lintian reports: $(cat "$work/tags")"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

# One version: the package's, the programs' and the manual pages'.
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] ||
  fail "package version '$(dpkg-deb -f "$deb" Version)', expected '$version-1'"
case $(dpkg-deb -f "$deb" Maintainer) in
*"<"*@*">") ;;
*) fail "Maintainer without an address: '$(dpkg-deb -f "$deb" Maintainer)'" ;;
esac

# Unpacked into a folder of its own, the programs run.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
bin=$work/root/usr/bin
banner=$("$bin/dupscan" /V | head -1)
case $banner in
"dupscan v$version "*) ;;
*) fail "dupscan /V printed '$banner'" ;;
esac
[ "$("$bin/memora-cli" --version)" = "memora-cli $version" ] ||
  fail "memora-cli --version printed '$("$bin/memora-cli" --version)'"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/memora" --version)" = "memora $version" ] ||
  fail "memora --version printed '$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/memora" --version)'"
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  zcat "$page" | head -1 | grep -q "\"[a-z-]* $version\"" ||
    fail "$(basename "$page") does not name version $version: $(zcat "$page" | head -1)"
done
echo content >"$work/a.txt"
"$bin/memora-cli" add "$work/new.mdb" "$work/a.txt" || fail "memora-cli add on a new database failed"
count=$("$bin/memora-cli" count "$work/new.mdb") || fail "memora-cli count failed"
[ "$count" = 1 ] || fail "memora-cli count printed '$count', expected 1"

exit $failed
