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
# The thread stage runs the thread tests alone: its tree builds only them
# and zq (tests/CMakeLists.txt, ZQ_TEST_SET).
"$top/scripts/build.sh" "$top/build-tsan" --target zq_run --target zq_unit_tests \
  -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=thread -DZQ_TEST_SET=threads
# GL tests (label gl) run on one virtual display, one at a time; the others
# without a display. Mesa's driver leaks, and its own threads are kept off
# under ThreadSanitizer.
gl_display=(xvfb-run -a -s '-screen 0 1280x1024x24')
echo "== sanitizer build (ASan + UBSan)"
(cd "$top/build-asan" && env -u DISPLAY ctest --output-on-failure -j"$jobs" -LE gl)
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=0 "${gl_display[@]}" ctest --output-on-failure -L gl)
echo "== thread tests under ThreadSanitizer"
(cd "$top/build-tsan" && env -u DISPLAY ctest --output-on-failure -j"$jobs" -R '[Tt]hread|EventRing' -LE gl)
(cd "$top/build-tsan" && LP_NUM_THREADS=0 "${gl_display[@]}" ctest --output-on-failure -L gl -R '[Tt]hread')
echo "== release build"
(cd "$top/build" && env -u DISPLAY ctest --output-on-failure -j"$jobs" -LE gl)
(cd "$top/build" && "${gl_display[@]}" ctest --output-on-failure -L gl)
echo "== fuzz targets (clang, ASan + UBSan), a bounded run each"
"$top/fuzz/run.sh"
