#!/usr/bin/env bash
# The installation as `cmake --install` makes it: exactly the expected files,
# programs that run, a desktop entry that validates and names what is
# installed, a MIME type that claims memora's databases but leaves other
# *.mdb and SQLite files alone, icons of their stated sizes, and a memora
# that leaves the home folder alone when installed (and writes its entry
# there when run from the build folder), and make uninstall that removes
# what was installed.
# Usage: install_test.sh BUILD MIMEPROBE
set -uo pipefail
build=$(realpath "$1") || exit 2
probe=$2
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
memora_pid=
cleanup() {
  [ -z "$memora_pid" ] || kill "$memora_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; exit 1; }

# Exactly the expected files, nothing of the tests or benchmarks.
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$work/tree"
diff -u "$here/installed_tree_test.txt" "$work/tree" || fail "the installed tree differs"

for program in dupscan memora memora-cli; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
version=$("$prefix/bin/dupscan" /V | head -1)
case $version in
dupscan\ v*) ;;
*) fail "dupscan /V printed '$version'" ;;
esac

# The desktop entry validates and names the installed program, icon and type.
entry=$prefix/share/applications/memora.desktop
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate reports: $report"
key() { sed -n "s/^$1=//p" "$entry"; }
exec_program=$(key Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$exec_program" ] || fail "Exec names '$exec_program', which is not installed"
icon=$(key Icon)
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon '$icon' is not installed"
type=$(key MimeType)
type=${type%;}
grep -q "<mime-type type=\"$type\">" "$prefix/share/mime/packages/memora.xml" ||
  fail "MimeType '$type' is not in the installed MIME package"

# Icons: PNGs of the size their folder names, SVGs with a view box.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}'; }
for png in "$prefix"/share/icons/hicolor/*x*/*/*.png; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  [ "$(png_size "$png")" = "$folder" ] || fail "$png is $(png_size "$png"), not $folder"
done
for svg in "$prefix"/share/icons/hicolor/scalable/*/*.svg; do
  grep -q '<svg .*viewBox="0 0 [0-9]* [0-9]*"' "$svg" || fail "$svg has no view box"
done

# The MIME type as a file manager sees it once the package's MIME file sits
# among the system's and the database is made anew, as the Debian package's
# trigger does.
mime=$work/mime/share/mime
mkdir -p "$mime/packages" "$work/empty"
cp /usr/share/mime/packages/*.xml "$prefix/share/mime/packages/memora.xml" "$mime/packages/"
update-mime-database "$mime" 2>/dev/null || fail "update-mime-database failed"
files=$work/files
mkdir -p "$files"
echo content >"$files/a.txt"
"$prefix/bin/memora-cli" add "$files/ours.mdb" "$files/a.txt" >/dev/null ||
  fail "memora-cli add failed"
printf '\0\1\0\0Standard Jet DB\0\0\0\0' >"$files/access.mdb"
sqlite3 "$files/other.sqlite" 'create table t(x);'
cases=(
  "ours.mdb application/x-memora-document"
  "access.mdb application/vnd.ms-access"
  "other.sqlite application/vnd.sqlite3"
)
for c in "${cases[@]}"; do
  read -r file expected <<<"$c"
  got=$(XDG_DATA_HOME=$work/empty XDG_DATA_DIRS=$work/mime/share "$probe" "$files/$file" | cut -f2)
  [ "$got" = "$expected" ] || fail "$file is '$got', expected '$expected'"
done

# memora started as the desktop entry starts it, on a database: once the
# document is open (its -wal file appears), start-up and its registration
# are done. Only the build folder's memora writes its own entry and type
# into the home.
read -ra command <<<"$(key Exec)"
run_memora() { # PROGRAM NAME; sets written: the files memora wrote into its data home
  local program=$1 home=$work/$2 args=()
  mkdir -p "$home/data" "$home/config" "$home/run"
  chmod 700 "$home/run"
  cp "$files/ours.mdb" "$home/db.mdb"
  for arg in "${command[@]:1}"; do
    [ "$arg" = %F ] && arg=$home/db.mdb
    args+=("$arg")
  done
  XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
    QT_QPA_PLATFORM=offscreen "$program" "${args[@]}" >"$home/log" 2>&1 &
  memora_pid=$!
  # Looks for the open document's log until memora has it or has ended; the
  # two minutes are only the net against a hang.
  for _ in $(seq 1200); do
    [ -e "$home/db.mdb-wal" ] || ! kill -0 "$memora_pid" 2>/dev/null && break
    sleep 0.1
  done
  [ -e "$home/db.mdb-wal" ] || fail "'$program ${args[*]}' opened no document: $(cat "$home/log")"
  kill "$memora_pid"
  wait "$memora_pid" 2>/dev/null
  memora_pid=
  written=$(cd "$home/data" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | paste -sd ' ')
}
run_memora "$build/memora/memora" build
for file in applications/memora.desktop mime/packages/memora.xml; do
  case " $written " in
  *" $file "*) ;;
  *) fail "memora from the build folder did not write $file into its data home" ;;
  esac
done
report=$(desktop-file-validate "$work/build/data/applications/memora.desktop" 2>&1) ||
  fail "desktop-file-validate on the entry memora wrote: $report"
run_memora "$prefix/bin/${command[0]}" installed
[ -z "$written" ] || fail "the installed memora wrote '$written' into the home folder"

# make uninstall removes every file of the installation's manifest.
cp "$build/install_manifest.txt" "$work/manifest"
make -s -C "$here/.." uninstall BUILD="$build" PREFIX="$prefix" >"$work/uninstall.log" 2>&1 ||
  fail "make uninstall failed: $(cat "$work/uninstall.log")"
while IFS= read -r file; do
  [ ! -e "$file" ] || fail "make uninstall left $file"
done <"$work/manifest"
[ -s "$work/manifest" ] || fail "the installation wrote an empty manifest"

exit $failed
