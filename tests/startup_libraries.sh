#!/usr/bin/env bash
# startup_libraries.sh ZQ: zq starts without loading the libraries that only
# some scripts need (scene export, image and TIFF files, model import); each is
# opened, or run in a helper, when a script first uses it. The dynamic
# loader reports every object it loads (LD_DEBUG=files).
set -euo pipefail
zq=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/empty.zq"
env -u DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/ld" "$zq" "$tmp/empty.zq" </dev/null >/dev/null
loaded=$(cat "$tmp"/ld.* | sed -n 's/.*file=\([^ ]*\) .*/\1/p' | sort -u)
[ -n "$loaded" ] || { echo "the loader reported no objects"; exit 1; }
status=0
for lib in libosg libosgDB libOpenThreads libfreeimage libOpenEXR libraw libassimp libdraco libtiff libwebp libLerc libjbig; do
  if grep -Eq "^$lib[-.]" <<<"$loaded"; then
    echo "loaded at start: $lib"
    status=1
  fi
done
exit $status
