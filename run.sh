#!/usr/bin/env bash
# ./run.sh [script.zq ...]: installs what is missing, builds zq (only what
# running it needs: the target zq_run, no test programs), and starts zq.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" --target zq_run -DCMAKE_BUILD_TYPE=Release >&2
# zq finds its error-message file along the data list; point it at the build.
export ZQD="${ZQD:+$ZQD }$top/build"
exec "$top/build/zq" "$@"
