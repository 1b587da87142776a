#!/usr/bin/env bash
# `kataribe check` over the repository's scripts finds no violation but those listed in the known
# file, each of which waits for its script to be mended. A listed one that is no longer found is
# said, so that its line can go.
set -uo pipefail
command=$1 scripts=$2 known=$3
found=$("$command" check --scripts "$scripts" 2>/dev/null)
status=$?
if [ "$status" -gt 1 ]; then
  echo "check_catalogue: kataribe check failed with status $status" >&2
  exit 1
fi
listed=$(grep -v -e '^#' -e '^$' "$known")
unexpected=$(grep -vxF -e "$listed" <<<"$found" | grep -v '^$')
if [ -z "$listed" ]; then unexpected=$found; fi
while IFS= read -r line; do
  [ -n "$line" ] && ! grep -qxF -e "$line" <<<"$found" && echo "no longer found, can go from $known: $line"
done <<<"$listed"
if [ -n "$unexpected" ]; then
  echo "check_catalogue: violations in the scripts:" >&2
  echo "$unexpected" >&2
  exit 1
fi
exit 0
