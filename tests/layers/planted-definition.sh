#!/usr/bin/env bash
# The layer check's look at the built libraries passes on clean ones and fails once a
# higher layer defines a member of a lower layer's class, or a lower layer needs what
# only a higher one defines.
set -euo pipefail
top=$1
cxx=${2:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$top/scripts/check-layers" "$work/scripts/"
# The headers are enough: the planted code includes the controller's, and it those below.
mkdir -p "$work/src"
(cd "$top/src" && find . -name '*.h' -exec cp --parents {} "$work/src/" \;)

object() {  # object NAME SOURCE
  printf '%s\n' "$2" > "$work/$1.cpp"
  "$cxx" -std=c++20 -I "$work/src" -c "$work/$1.cpp" -o "$work/$1.o"
}
libraries() {  # libraries "FOLDER OBJECT..." ...: the build's folder libraries, nothing else
  rm -rf "$work/build"
  for entry in "$@"; do
    set -- $entry
    local folder=$1
    shift
    mkdir -p "$work/build/src/$folder"
    for o in "$@"; do
      ar qc "$work/build/src/$folder/libkestrel_planted.a" "$work/$o.o"
    done
  done
}
check() { "$work/scripts/check-layers" "$work/build" 2>&1; }

object define '#include "app/KSeal.h"
int CKSeal::FreePic() { return 1; }'
object use '#include "app/KSeal.h"
int Show(CKSeal& seal) { return seal.FreePic(); }'
object lower 'int Higher();
int Lower() { return Higher(); }'
object higher 'int Higher() { return 1; }'

libraries "app define lower higher" "ui use"
check >/dev/null

libraries "ui define use"
if out=$(check); then
  echo "a member of a lower layer's class defined in a higher layer was not caught"
  exit 1
fi
grep -q 'src/ui defines CKSeal::FreePic of a class of src/app' <<<"$out"

libraries "app define lower" "ui use higher"
if out=$(check); then
  echo "a lower layer needing what only a higher one defines was not caught"
  exit 1
fi
grep -q 'src/app needs Higher(), which only src/ui defines' <<<"$out"
echo "planted definitions are refused"
