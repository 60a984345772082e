#!/usr/bin/env bash
# fuzz/run.sh [NAME...]: builds the fuzz targets with clang in build-fuzz/ and
# runs each (all of fuzz/*_fuzz.cpp, or the NAMEs given) for a bounded time.
# Fails when a target reports anything (crash, sanitizer report, leak,
# timeout); the input that caused it is kept under build-fuzz/artifacts/.
#
# Time per target: FUZZ_SECONDS_NAME if set, else the default below for
# that target, else FUZZ_SECONDS (default 25).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$top/build-fuzz}
if [ ! -f "$build/build.ninja" ]; then
  CXX=clang++ cmake -S "$top/fuzz" -B "$build" -G Ninja >/dev/null
fi

default_seconds() {
  case $1 in
    statements) echo 60 ;;
    *) echo "${FUZZ_SECONDS:-25}" ;;
  esac
}

# Targets run only when named (none now: the libraries that crash or spin
# on malformed files, Assimp and FreeImage, run in zq's helper processes,
# whose crashes and bounds are not the fuzzer's).
by_name_only=" "
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$top"/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    case "$by_name_only" in *" $name "*) continue ;; esac
    names+=("$name")
  done
fi
# Only the targets that run are built.
cmake --build "$build" --target "${names[@]/%/_fuzz}" -- -j"${FUZZ_JOBS:-$(nproc)}"
mkdir -p "$build/artifacts"
# run_target NAME LOG ARGS...: runs NAME's fuzzer with ARGS, its output in
# LOG; fails on a fault: a status other than 0, or a sanitizer report of the
# fuzzer's own process in the log even when the status came out 0 (one
# printed as the process ended, racing its exit status). Reports of other
# processes are not its own: the model-import and picture helpers that the
# model and picture targets run may crash on a bad file, as zq expects.
# Leaks are not reported: a script keeps its globals for the life of the
# process and a List made to hold itself (lput) is never freed, by design;
# the unit tests check leaks under ASan.
# The per-input limit is the wall clock's (libFuzzer's own): only a
# backstop for a hang, generous enough that a loaded machine, where a
# process may get a small share of a core, does not trip it.
run_target() {
  local name=$1 log=$2 pid; shift 2
  env -u DISPLAY ASAN_OPTIONS=detect_leaks=0 "$build/${name}_fuzz" -detect_leaks=0 -timeout=300 "$@" >"$log" 2>&1 &
  pid=$!
  wait "$pid" && ! grep -qE "^==$pid==ERROR: " "$log"
}

status=0
for name in "${names[@]}"; do
  var="FUZZ_SECONDS_$name"
  seconds=${!var:-$(default_seconds "$name")}
  # A scratch corpus: the seeds, then what the fuzzer finds (never the tree).
  corpus=$(mktemp -d)
  if [ -d "$top/fuzz/seeds/$name" ]; then cp -r "$top/fuzz/seeds/$name/." "$corpus/"; fi
  # NAME.from: more seed files, one glob (relative to the top) per line.
  if [ -f "$top/fuzz/seeds/$name.from" ]; then
    while read -r pattern; do
      [ -n "$pattern" ] || continue
      # shellcheck disable=SC2086
      for f in $top/$pattern; do [ -f "$f" ] && cp "$f" "$corpus/"; done
    done <"$top/fuzz/seeds/$name.from"
  fi
  # fuzz/replay/NAME_*: inputs replayed five times each before the run,
  # whose replays must end without a report (a fault of the harness once
  # showed in some replays only).
  for input in "$top"/fuzz/replay/"$name"_*; do
    [ -f "$input" ] || continue
    for _ in 1 2 3 4 5; do
      if ! run_target "$name" "$build/$name.replay.log" "$input"; then
        echo "fuzz target $name reported a fault replaying $input (log $build/$name.replay.log):"
        grep -E "ERROR|SUMMARY|runtime error" "$build/$name.replay.log" | head -20 || true
        status=1
        break
      fi
    done
  done
  echo "== fuzzing $name for ${seconds}s"
  if ! run_target "$name" "$build/$name.log" -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/${name}-" "$corpus"; then
    echo "fuzz target $name reported a fault (log $build/$name.log):"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$build/$name.log" | head -20 || true
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$name.log" || true
  fi
  rm -rf "$corpus"
done
exit $status
