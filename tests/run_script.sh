#!/usr/bin/env bash
# run_script.sh ZQ DATDIR DIR/NAME.zq
# Runs one script test in a fresh temporary directory with stdin from /dev/null
# and compares stdout byte for byte with DIR/NAME.out. Optional side files:
#   NAME.setup   bash sourced in the temporary directory first (make files,
#                export environment variables, write a zqconfile ...)
#   NAME.args    the command line to use instead of "NAME.zq" (one line)
#   NAME.console (empty) type NAME.zq at the console instead: zq starts
#                without script files and reads NAME.zq as its standard
#                input, so top-level results print and an error ends only
#                its own statement
#   NAME.stdin   standard input for the console after the scripts
#   NAME.status  the expected exit status (default 0)
#   NAME.check   bash run in the temporary directory after zq ends: checks
#                the files the script wrote; a non-zero status fails the test
#   NAME.filter  bash run in the temporary directory, reading stdout before
#                the comparison (to write the temporary directory's path,
#                which changes from run to run, as something fixed)
set -u
zq=$1; datdir=$2; script=$3
dir=$(dirname "$script"); name=$(basename "$script" .zq)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$script" "$tmp/"
cd "$tmp"
export ZQD="$datdir"
unset ZQM ZQL ZQIMG ZQAUD ZQMIDI ZQSASL ZQCSCO ZQSHADER ZQMEDIA ZQOSG
[ -f "$dir/$name.setup" ] && . "$dir/$name.setup"
args="$name.zq"
stdin=/dev/null
if [ -f "$dir/$name.console" ]; then
  args=""
  stdin="$tmp/$name.zq"
fi
[ -f "$dir/$name.stdin" ] && stdin="$dir/$name.stdin"
[ -f "$dir/$name.args" ] && args=$(cat "$dir/$name.args")
# shellcheck disable=SC2086
"$zq" $args <"$stdin" >"$tmp/.stdout" 2>"$tmp/.stderr"
status=$?
if [ -f "$dir/$name.filter" ]; then
  bash "$dir/$name.filter" <"$tmp/.stdout" >"$tmp/.filtered"
  mv "$tmp/.filtered" "$tmp/.stdout"
fi
want_status=0
[ -f "$dir/$name.status" ] && want_status=$(cat "$dir/$name.status")
ok=1
if ! cmp -s "$tmp/.stdout" "$dir/$name.out"; then
  echo "stdout differs from $name.out:"
  diff <(cat -A "$dir/$name.out") <(cat -A "$tmp/.stdout") | head -40
  ok=0
fi
if [ "$status" != "$want_status" ]; then
  echo "exit status $status, expected $want_status"
  ok=0
fi
if [ -f "$dir/$name.check" ] && ! bash "$dir/$name.check" >"$tmp/.check" 2>&1; then
  echo "$name.check failed:"; head -40 "$tmp/.check"
  ok=0
fi
if [ $ok = 0 ]; then
  echo "--- stderr:"; head -20 "$tmp/.stderr"
  exit 1
fi
exit 0
