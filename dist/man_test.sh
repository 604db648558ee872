#!/usr/bin/env bash
# The manual pages: each renders without a warning from groff or man, names
# the program and section its file name gives, and has a NAME line that
# man's index (whatis, apropos) can read.
# Usage: man_test.sh PAGE...
set -uo pipefail
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
for page in "$@"; do
  file=$(basename "$page")
  name=${file%.*}
  section=${file##*.}
  [ -f "$page" ] || { fail "$page: no such page"; continue; }
  warnings=$(groff -ww -b -man -Tutf8 -z "$page" 2>&1) || fail "$file: groff failed"
  [ -z "$warnings" ] || fail "$file: groff warns: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    fail "$file: man failed"
  [ -z "$warnings" ] || fail "$file: man warns: $warnings"
  read -r th title sect _ < <(grep -m1 '^\.TH ' "$page")
  [ "$th $title $sect" = ".TH ${name^^} $section" ] ||
    fail "$file: title line is '$th $title $sect', expected '.TH ${name^^} $section'"
  whatis=$(lexgrog "$page" 2>&1) || fail "$file: no NAME line for the index: $whatis"
  case $whatis in
  *"\"$name - "*) ;;
  *) fail "$file: NAME line does not name $name: $whatis" ;;
  esac
done
exit $failed
