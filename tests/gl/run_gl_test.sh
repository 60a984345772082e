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
#   until_ok WHAT COMMAND...
#                    runs COMMAND until it succeeds (WHAT names what is
#                    awaited, for the failure); zq must live on meanwhile
#
# Every wait is for a state (a text printed, a pixel's colour, a window's
# geometry, zq gone), however long a loaded machine or a slow software
# renderer takes to reach it: its only limit is a backstop of minutes
# (ZQ_GL_BACKSTOP seconds, default 300), which only a hang meets.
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

backstop=${ZQ_GL_BACKSTOP:-300}
fail() {
  # Inside a command substitution (window_id): the message goes to stderr,
  # and the test's own shell is ended, not only the substitution's.
  if [ "$BASHPID" != "$$" ]; then
    { echo "$*"; echo "--- stdout:"; cat "$tmp/.stdout"; echo "--- stderr:"; head -20 "$tmp/.stderr"; } >&2
    kill -TERM $$
    exit 1
  fi
  echo "$*"; echo "--- stdout:"; cat "$tmp/.stdout"; echo "--- stderr:"; head -20 "$tmp/.stderr"; exit 1
}
type_line() { printf '%s\n' "$1" >&3; }
# What the last try of until_ok's command saw, for the failure message.
seen=
until_ok() {
  local what=$1 end=$((SECONDS + backstop))
  shift
  seen=
  until "$@"; do
    if ! kill -0 "$zq_pid" 2>/dev/null; then
      "$@" && return 0
      fail "zq ended while waiting for $what${seen:+ (last seen: $seen)}"
    fi
    [ "$SECONDS" -ge "$end" ] && fail "no $what after ${backstop} s${seen:+ (last seen: $seen)}"
    sleep 0.05
  done
}
printed() { grep -qF -- "$1" "$tmp/.stdout"; }
wait_for() { until_ok "output: $1" printed "$1"; }
# The mark's value, then the next prompt: the console waits for input.
prompt_shown() { [ "$(tail -c 2 "$tmp/.stdout")" = "} " ]; }
mark() {
  type_line "$1"
  wait_for "$(printf '%12d' "$1")"
  until_ok "prompt after mark $1" prompt_shown
}
events_reached() { [ "$(grep -cx 'ev' "$tmp/.stdout")" -ge "$1" ]; }
events() { until_ok "event $1" events_reached "$1"; }
count_of() { grep -caF -- "$1" "$tmp/.stdout"; }
pixel() { import -window "$1" "$tmp/.shot.png" 2>/dev/null && convert "$tmp/.shot.png" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }
pixel_is() { seen=$(pixel "$1" "$2" "$3"); [ "$seen" = "$4" ]; }
expect_colour() { until_ok "pixel ($2, $3) of $4" pixel_is "$@"; }
visible_window() { seen=$(xdotool search --onlyvisible --name "^$1\$" | head -1); [ -n "$seen" ]; }
window_id() {
  until_ok "visible window titled $1" visible_window "$1"
  echo "$seen"
}

cat "$name.zq" >&3
[ -f "$dir/$name.actions" ] && . "$dir/$name.actions"
type_line "exit()"
exec 3>&-
end=$((SECONDS + backstop))
while kill -0 "$zq_pid" 2>/dev/null; do
  [ "$SECONDS" -ge "$end" ] && fail "zq did not end within ${backstop} s after exit"
  sleep 0.05
done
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
