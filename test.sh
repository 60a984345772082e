#!/usr/bin/env bash
# ./test.sh: installs what is missing, builds, and runs every test, first in a
# normal build, then under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=Release
"$top/scripts/build.sh" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address
echo "== sanitizer build (ASan + UBSan)"
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs")
echo "== release build"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")
