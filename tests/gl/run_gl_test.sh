#!/usr/bin/env bash
# run_gl_test.sh ZQ DATDIR DIR/NAME.zq
# Runs one GL test on the display in $DISPLAY (a virtual one under
# xvfb-run): zq starts without script files and reads its console from a
# pipe; NAME.zq is typed at the console first, then NAME.actions (bash,
# optional) is sourced to drive windows with xdotool and to type more
# statements, then `exit` is typed. stdout must equal NAME.out byte for
# byte and the exit status must be 0 (or NAME.status). NAME.setup
# (optional) is sourced in the temporary directory before zq starts (it may
# make files, export variables, or set `zq` to another program).
#
# Helpers for NAME.actions:
#   type_line TEXT   types one statement at the console
#   mark N           types the Int N and waits until its value is printed:
#                    everything typed or queued before has run by then
#   wait_for TEXT    waits until stdout holds TEXT (fixed string)
#   events N         waits until N lines "ev" have been printed in all (user
#                    functions of window events print "ev" last)
#   window_id TITLE  the X id of the visible window titled TITLE
#   count_of TEXT    the number of stdout lines holding TEXT
#   expect_colour ID X Y COLOUR
#                    waits until the pixel (X, Y) of window ID, taken from
#                    a screenshot, is COLOUR (as ImageMagick names it, such
#                    as srgb(255,0,0))
set -u
zq=$(realpath "$1"); datdir=$(realpath "$2"); script=$3
dir=$(cd "$(dirname "$script")" && pwd); name=$(basename "$script" .zq)
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: GL tests run under xvfb-run (see test.sh)"
  exit 1
fi
tmp=$(mktemp -d)
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "${zq_pid:-}" ] && kill "$zq_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
cp "$script" "$tmp/"
cd "$tmp"
export ZQD="$datdir"
unset ZQM ZQL ZQIMG ZQAUD ZQMIDI ZQSASL ZQCSCO ZQSHADER ZQMEDIA ZQOSG
[ -f "$dir/$name.setup" ] && . "$dir/$name.setup"
# Line-buffered stdout, so that the helpers see output as it is printed.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
mkfifo console
stdbuf -oL "$zq" <console >"$tmp/.stdout" 2>"$tmp/.stderr" &
zq_pid=$!
exec 3>console

fail() { echo "$*"; echo "--- stdout:"; cat "$tmp/.stdout"; echo "--- stderr:"; head -20 "$tmp/.stderr"; exit 1; }
type_line() { printf '%s\n' "$1" >&3; }
wait_for() {
  local i
  for i in $(seq 1 600); do
    grep -qF -- "$1" "$tmp/.stdout" && return 0
    kill -0 "$zq_pid" 2>/dev/null || fail "zq ended while waiting for: $1"
    sleep 0.05
  done
  fail "timed out waiting for: $1"
}
# The mark's value, then the next prompt: the console waits for input.
mark() {
  type_line "$1"
  wait_for "$(printf '%12d' "$1")"
  local i
  for i in $(seq 1 300); do
    [ "$(tail -c 2 "$tmp/.stdout")" = "} " ] && return 0
    sleep 0.02
  done
  fail "no prompt after mark $1"
}
events() {
  local i
  for i in $(seq 1 600); do
    [ "$(grep -cx 'ev' "$tmp/.stdout")" -ge "$1" ] && return 0
    kill -0 "$zq_pid" 2>/dev/null || fail "zq ended while waiting for event $1"
    sleep 0.05
  done
  fail "timed out waiting for event $1"
}
count_of() { grep -caF -- "$1" "$tmp/.stdout"; }
pixel() { import -window "$1" "$tmp/.shot.png" 2>/dev/null && convert "$tmp/.shot.png" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }
expect_colour() {
  local i got=
  for i in $(seq 1 150); do
    got=$(pixel "$1" "$2" "$3")
    [ "$got" = "$4" ] && return 0
    sleep 0.1
  done
  fail "pixel ($2, $3) is $got, expected $4"
}
window_id() { xdotool search --sync --onlyvisible --name "^$1\$" | head -1; }

cat "$name.zq" >&3
[ -f "$dir/$name.actions" ] && . "$dir/$name.actions"
type_line "exit()"
exec 3>&-
for i in $(seq 1 100); do
  kill -0 "$zq_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$zq_pid" 2>/dev/null && fail "zq did not end after exit"
wait "$zq_pid"
status=$?
zq_pid=
# NAME.filter (optional, a shell command reading stdin) takes out of stdout
# what a window prints on every pass, a number of times that depends on
# timing, before the comparison.
if [ -f "$dir/$name.filter" ]; then
  bash "$dir/$name.filter" <"$tmp/.stdout" >"$tmp/.filtered"
  mv "$tmp/.filtered" "$tmp/.stdout"
fi
# ZQ_GL_SAVE=FILE keeps the output (for looking at a new test's output).
[ -n "${ZQ_GL_SAVE:-}" ] && cp "$tmp/.stdout" "$ZQ_GL_SAVE"
want_status=0
[ -f "$dir/$name.status" ] && want_status=$(cat "$dir/$name.status")
ok=1
if ! cmp -s "$tmp/.stdout" "$dir/$name.out"; then
  echo "stdout differs from $name.out:"
  diff <(cat -A "$dir/$name.out") <(cat -A "$tmp/.stdout") | head -60
  ok=0
fi
if [ "$status" != "$want_status" ]; then
  echo "exit status $status, expected $want_status"
  ok=0
fi
if [ $ok = 0 ]; then
  echo "--- stderr:"; head -20 "$tmp/.stderr"
  exit 1
fi
exit 0
