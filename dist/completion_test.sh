#!/usr/bin/env bash
# The bash completion of memora-cli: what it offers in each place of each
# subcommand, in a folder with a database, a text file, a folder and a
# database whose name holds a space.
# Usage: completion_test.sh COMPLETION-FILE
set -uo pipefail
completion=$(realpath "$1") || exit 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
mkdir sub
touch a.mdb b.txt 'with space.mdb' sub/inner.mdb

# shellcheck source=/dev/null
source "$completion" || exit 2

# The words typed (the last is the one being completed), then what the
# completion offers, sorted, separated by "|".
cases=(
  "memora-cli ''|add|check|compare|copy|count|delete-copies|delete-known|dump|dups"
  "memora-cli c|check|compare|copy|count"
  "memora-cli du|dump|dups"
  "memora-cli --v|--version"
  "memora-cli check --f|--files-from=|--format=csv|--format=json"
  "memora-cli -q ''|add|check|compare|copy|count|delete-copies|delete-known|dump|dups"
  "memora-cli -q add ''|a.mdb|sub|with space.mdb"
  "memora-cli dups --format json ''|sub"
  "memora-cli add -- a.mdb ''|a.mdb|b.txt|sub|with space.mdb"
  "memora-cli x"
  "memora-cli add ''|a.mdb|sub|with space.mdb"
  "memora-cli add w|with space.mdb"
  "memora-cli add sub/|sub/inner.mdb"
  "memora-cli check a.mdb ''|a.mdb|b.txt|sub|with space.mdb"
  "memora-cli add a.mdb b.txt b|b.txt"
  "memora-cli add --rer|--reread"
  "memora-cli check --reread ''|a.mdb|sub|with space.mdb"
  "memora-cli add --reread a.mdb b|b.txt"
  "memora-cli count ''|a.mdb|sub|with space.mdb"
  "memora-cli dump a.mdb ''"
  "memora-cli compare ''|sub"
  "memora-cli compare sub ''|sub"
  "memora-cli compare sub sub ''"
  "memora-cli dups ''|sub"
  "memora-cli dups sub ''"
  "memora-cli copy a.mdb ''|a.mdb|sub|with space.mdb"
  "memora-cli copy a.mdb a.mdb ''"
  "memora-cli de|delete-copies|delete-known"
  "memora-cli delete-known ''|a.mdb|sub|with space.mdb"
  "memora-cli delete-known --d|--dry-run"
  "memora-cli delete-known --dry-run --t|--trash"
  "memora-cli delete-known --trash ''|a.mdb|sub|with space.mdb"
  "memora-cli delete-known a.mdb ''|a.mdb|b.txt|sub|with space.mdb"
  "memora-cli delete-copies ''|sub"
  "memora-cli delete-copies --dry-run sub ''|sub"
  "memora-cli delete-copies sub sub ''"
  "memora-cli nosuch ''"
)

failed=0
for c in "${cases[@]}"; do
  typed=${c%%|*}
  expected=${c#"$typed"}
  expected=${expected#|}
  eval "COMP_WORDS=($typed)"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _memora_cli memora-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd '|')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $typed: offers '$got', expected '$expected'"
    failed=1
  fi
done
exit $failed
