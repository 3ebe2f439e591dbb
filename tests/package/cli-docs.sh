#!/usr/bin/env bash
# The manual page and the README name every command and option the CLI's help offers,
# and the page renders without a formatter warning.
# Usage: cli-docs.sh KESTREL_CLI MAN_PAGE README
set -euo pipefail
cli=$1 page=$2 readme=$3

fail=0
help=$("$cli" --help)
commands=$(grep -oE '^  kestrel-cli \[--app-dir DIR\] [a-z]+' <<<"$help" | awk '{print $4}')
[ -n "$commands" ] || { echo "FAIL: no command in --help" >&2; exit 1; }
words=$(
  {
    echo "$help"
    for c in $commands; do "$cli" "$c" --help; done
  } | grep -oE -- '--[a-z][a-z-]*' | sort -u
)
# The page writes a hyphen as \- ; its words are compared as they read.
text=$(sed 's/\\-/-/g' "$page")
# Whole words: --retry is not found in --retry-max-time.
for word in $commands $words; do
  pattern="(^|[^a-z-])$word([^a-z-]|\$)"
  grep -qE -- "$pattern" <<<"$text" || { echo "FAIL: the manual page lacks $word" >&2; fail=1; }
  grep -qE -- "$pattern" "$readme" || { echo "FAIL: the README lacks $word" >&2; fail=1; }
done
echo "checked:" $commands $words

if command -v groff >/dev/null; then
  warnings=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1) || true
  [ -z "$warnings" ] || { echo "FAIL: groff: $warnings" >&2; fail=1; }
fi
exit $fail
