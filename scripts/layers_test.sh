#!/usr/bin/env bash
# The layers of both programs, read off their includes: each folder may
# include only the folders below it (dupscan: dos <- heap <- pools <- dirtree
# <- finder; memora: framework <- shell, knowledge <- shell), the knowledge
# engine and all of dupscan include nothing of Qt, and neither program
# includes the other. Tests follow the rule of the folder they sit in.
# Usage: layers_test.sh SOURCE_ROOT
set -uo pipefail
root=${1:?usage: layers_test.sh SOURCE_ROOT}

# folder: the folders its files may include ("Qt" for Qt's headers)
declare -A allowed=(
  [dupscan/dos]="dupscan/dos"
  [dupscan/heap]="dupscan/dos dupscan/heap"
  [dupscan/pools]="dupscan/dos dupscan/heap dupscan/pools"
  [dupscan/dirtree]="dupscan/dos dupscan/heap dupscan/pools dupscan/dirtree"
  [dupscan/finder]="dupscan/dos dupscan/heap dupscan/pools dupscan/dirtree dupscan/finder"
  [memora/framework]="memora/framework Qt"
  [memora/knowledge]="memora/knowledge"
  [memora/knowledge/cli]="memora/knowledge memora/knowledge/cli"
  [memora/shell]="memora/framework memora/knowledge memora/shell Qt"
  [memora/shell/tools]="memora/framework memora/knowledge memora/shell memora/shell/tools Qt"
)

failed=0
checked=0
cd "$root" || exit 2
while IFS= read -r -d '' file; do
  folder=$(dirname "$file")
  rules=${allowed[$folder]-}
  if [ -z "$rules" ]; then
    echo "FAIL: $file: folder $folder has no layer (add it to layers_test.sh)"
    failed=1
    continue
  fi
  checked=1
  while IFS= read -r included; do
    case $included in
    dupscan/* | memora/*) layer=$(dirname "$included") ;;
    Q* | qt*/* | Qt*/*) layer=Qt ;;
    *) continue ;;
    esac
    case " $rules " in
    *" $layer "*) ;;
    *)
      echo "FAIL: $file includes $included: $folder may include only: $rules"
      failed=1
      ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^">]*\)[">].*/\1/p' "$file")
done < <(find dupscan memora -name '*.h' -print0 -o -name '*.cpp' -print0)

[ "$checked" = 1 ] || { echo "FAIL: no sources under $root"; exit 1; }
exit $failed
