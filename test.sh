#!/usr/bin/env bash
# ./test.sh: installs what is missing, builds, and runs every test: under
# AddressSanitizer + UndefinedBehaviorSanitizer, the thread tests under
# ThreadSanitizer, then in the normal build; then a bounded run of each fuzz
# target (fuzz/README).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=Release
"$top/scripts/build.sh" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address
"$top/scripts/build.sh" "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=thread
echo "== sanitizer build (ASan + UBSan)"
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs")
echo "== thread tests under ThreadSanitizer"
(cd "$top/build-tsan" && ctest --output-on-failure -j"$jobs" -R '[Tt]hread|EventRing')
echo "== release build"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")
echo "== fuzz targets (clang, ASan + UBSan), a bounded run each"
"$top/fuzz/run.sh"
