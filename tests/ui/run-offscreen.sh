#!/bin/sh
# Runs a UI test on the offscreen platform with a private runtime folder of its own.
set -e
runtime=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-ui-XXXXXX")
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen "$@"
