#!/usr/bin/env bash
# build.sh DIR [--target NAME] [cmake options...]: configures (once) and
# builds zq in DIR: everything, or only the target NAME (and what it needs).
set -euo pipefail
dir=$1; shift
target=()
if [ "${1:-}" = --target ]; then
  target=(--target "$2"); shift 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" "${target[@]}" -- -j"$(nproc)"
