#!/usr/bin/env bash
# The layer check passes on the tree and fails once a lower layer includes a higher one,
# or a folder includes another folder's internal header.
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$top/scripts/check-layers" "$work/scripts/"
cp -r "$top/src" "$work/src"
"$work/scripts/check-layers" >/dev/null
printf '#include "operations/OprtData.h"\n' > "$work/src/device/Planted.h"
if "$work/scripts/check-layers" >/dev/null; then
  echo "an upward include was not caught"
  exit 1
fi
rm "$work/src/device/Planted.h"
printf '#include "archive/Unzip.h"\n' > "$work/src/net/download/Planted.h"
if "$work/scripts/check-layers" >/dev/null; then
  echo "a sideways include was not caught"
  exit 1
fi
rm "$work/src/net/download/Planted.h"
printf '#include "net/webservice/internal/Transport.h"\n' > "$work/src/app/Planted.h"
if "$work/scripts/check-layers" >/dev/null; then
  echo "an include of another folder's internal header was not caught"
  exit 1
fi
echo "planted includes are refused"
