#!/usr/bin/env bash
# undrawable_displays.sh ZQ DATDIR
# Displays zq cannot draw on, each of an X server of the test's own
# (x_server.py): one without GLX, and one that refuses a connection made
# without its key or with a wrong one, over its socket and over TCP. There
# window() and glui() each give 427 and one line of zq's on stderr that
# says why (nothing of Xlib's, libxcb's or freeglut's), and the script goes
# on. The same server opens both for a client with its key: the key zq
# sends is the one Xlib sends.
set -u
zq=$(realpath "$1"); datdir=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
export ZQD="$datdir"
unset ZQM ZQL ZQIMG ZQAUD ZQMIDI ZQSASL ZQCSCO ZQSHADER ZQMEDIA ZQOSG

server() {
  mkfifo ready
  python3 "$here/x_server.py" $$ "$@" >ready &
  read -r number <ready
  rm ready
  if [ -z "$number" ]; then
    echo "Xvfb $* did not start"
    exit 1
  fi
  echo "$number"
}
key=0123456789abcdef0123456789abcdef
# The server takes every key of its file, whatever display each names.
: >server_keys
xauth -q -f server_keys add :0 MIT-MAGIC-COOKIE-1 "$key"
no_glx=$(server -extension GLX -nolisten tcp) || exit 1
keyed=$(server -auth server_keys -listen tcp) || exit 1
# The client's keys, for the display's number (as xauth adds them: for
# this machine's name, which TCP to this machine uses too).
: >none
: >right
: >wrong
xauth -q -f right add ":$keyed" MIT-MAGIC-COOKIE-1 "$key"
xauth -q -f wrong add ":$keyed" MIT-MAGIC-COOKIE-1 fedcba9876543210fedcba9876543210

failures=0
failed() {
  echo "$case: $*"
  echo "--- stdout:"; cat -A out
  echo "--- stderr:"; cat -A err
  failures=$((failures + 1))
}
printf '%s\n' 'window("x")' 'glui("p")' 'print("on")' >refused.zq
# (The console rings the bell, \a, as it reports an error.)
printf '} \amain thread; error 427: no GL window\nwindow("x")\n\n} \amain thread; error 427: no GL window\nglui("p")\n\n} on\n} ' >refused.out
printf '%s\n' 'w = window("x")' 'p = glui("p")' 'print("on")' 'exit()' >opens.zq
printf '} } } on\n} ' >opens.out

# DISPLAY  keys  what stderr says (once for each window asked for; nothing
# when the windows open)
while read -r display keys why; do
  case="DISPLAY=$display, keys $keys"
  if [ "$why" = opens ]; then script=opens want_status=0; else script=refused want_status=1; fi
  DISPLAY=$display XAUTHORITY=$PWD/$keys "$zq" <$script.zq >out 2>err
  status=$?
  [ "$status" = "$want_status" ] || failed "exit status $status, expected $want_status"
  cmp -s out $script.out || failed "stdout is not that of $script.out"
  if [ "$why" = opens ]; then
    grep -q 'no window' err && failed "a window was refused"
  else
    line="zq: no window: display \"$display\" $why"
    [ "$(cat err)" = "$line"$'\n'"$line" ] || failed "stderr is not twice: $line"
  fi
done <<CASES
:$no_glx none has no GLX
:$keyed none refused the connection: Authorization required, but no authorization protocol specified
:$keyed wrong refused the connection: Invalid MIT-MAGIC-COOKIE-1 key
localhost:$keyed none refused the connection: Authorization required, but no authorization protocol specified
localhost:$keyed wrong refused the connection: Invalid MIT-MAGIC-COOKIE-1 key
:$keyed right opens
localhost:$keyed.0 right opens
CASES
[ "$failures" = 0 ]
