#!/usr/bin/env bash
# `./dev play` on a machine that lacks a package says what it does while it installs, configures
# and builds, and then plays. The programs it calls are stand-ins that note how they were called.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/dev" "$work/dev"
mkdir -p "$work/bin" "$work/build/tools"
calls=$work/calls
noting() {  # noting NAME FILE: a program that notes its name and arguments
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$1" "$calls" >"$2"
  chmod +x "$2"
}
noting apt-get "$work/bin/apt-get"
noting kataribe "$work/build/tools/kataribe"
# cmake --build says its progress as make does.
noting cmake "$work/bin/cmake"
cat >>"$work/bin/cmake" <<'EOF'
case "$*" in *--build*)
  echo "[ 50%] Building CXX object tools/CMakeFiles/kataribe_tools.dir/text.cpp.o"
  echo "[ 60%] Built target kataribe"
  echo "[100%] Linking CXX executable kataribe" ;;
esac
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# Every package is installed but libicu-dev.
printf '#!/bin/sh\nfor p; do :; done\n[ "$p" = libicu-dev ] && exit 1\nprintf "install ok installed"\n' \
  >"$work/bin/dpkg-query"
chmod +x "$work/bin/sudo" "$work/bin/dpkg-query"

PATH="$work/bin:$PATH" "$work/dev" play 01101c 2>"$work/said" >/dev/null

fail() {
  echo "dev_test: $1" >&2
  echo "--- said:" >&2; cat "$work/said" >&2
  echo "--- calls:" >&2; cat "$calls" >&2
  exit 1
}
said=$(grep '^dev: ' "$work/said" || true)
[ "$said" = "dev: installing libicu-dev
dev: configuring the build in build/
dev: building the kataribe command" ] || fail "it does not say what it does, in order"
progress=$(sed -n '/^dev: building/,$p' "$work/said" | grep '^\[' || true)
[ "$progress" = "[ 50%] Building CXX object tools/CMakeFiles/kataribe_tools.dir/text.cpp.o
[100%] Linking CXX executable kataribe" ] || fail "the build's progress is not on stderr, or not only it"
sed -e 's/ -j [0-9]*//' -e 's/ -q//g' "$calls" >"$work/seen"
grep -q '^apt-get update' "$work/seen" || fail "no apt-get update"
grep -q '^apt-get install -y libicu-dev$' "$work/seen" || fail "libicu-dev not installed"
[ "$(tail -n 1 "$work/seen")" = "kataribe play 01101c" ] || fail "it does not play last"
order=$(grep -o -e '^apt-get install' -e '^cmake -S' -e '^cmake --build' -e '^kataribe' "$work/seen")
[ "$order" = "apt-get install
cmake -S
cmake --build
kataribe" ] || fail "not installed, configured, built and played in that order"
