#!/usr/bin/env bash
# build.sh DIR [--target NAME]... [cmake options...]: configures (once) and
# builds zq in DIR: everything, or only the targets NAME (and what they need).
set -euo pipefail
dir=$1; shift
target=()
while [ "${1:-}" = --target ]; do
  target+=(--target "$2"); shift 2
done
top=$(cd "$(dirname "$0")/.." && pwd)
# Configured again only when the options differ from the last ones given
# here (a tree made before an option existed gets it too).
options="$*"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.zq-options" 2>/dev/null)" != "$options" ]; then
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  printf '%s\n' "$options" >"$dir/.zq-options"
fi
cmake --build "$dir" "${target[@]}" -- -j"$(nproc)"
