#!/usr/bin/env bash
# commands_beside_console.sh ZQ DATDIR: a work thread's `system` and `edit`
# run while the main thread waits at the console for its next line (the
# standard input a FIFO that stays open, with nothing more written). Told
# by state: the commands' files appear, and the console then reads on. A
# wall-clock limit of minutes is only a backstop.
set -u
zq=$1
tmp=$(mktemp -d)
zq_pid=
cleanup() { [ -n "$zq_pid" ] && kill -KILL "$zq_pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
cd "$tmp"
unset ZQNOSHELL
# The editor `edit` runs: it leaves a file of its own beside the text.
printf '#!/bin/sh\n: >edited\n' >editor.sh
chmod +x editor.sh
mkfifo in
"$zq" <in >out 2>&1 &
zq_pid=$!
exec 4>in
printf '%s\n' "d = editor(\"$tmp/editor.sh\")" 'f = "s = system(%1); e = edit(%2)"' \
  't = thread(f, "touch ran", "text")' >&4
# until_seen FILE: true once FILE is there; false when zq ended or the
# backstop (5 minutes) ran out first.
until_seen() {
  for _ in $(seq 30000); do
    [ -e "$1" ] && return 0
    kill -0 "$zq_pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
fail=0
for file in ran edited; do
  until_seen "$file" || { echo "the work thread's command never made $file"; fail=1; }
done
printf '%s\n' 'wait = "isready(%1) ? T : wait(%1)"' 'w = wait(t)' 'print("read on")' >&4
until_seen_text() {
  for _ in $(seq 30000); do
    grep -q "$1" out && return 0
    kill -0 "$zq_pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}
until_seen_text "read on" || { echo "the console did not read on"; fail=1; }
exec 4>&-
wait "$zq_pid"
zq_pid=
[ $fail = 1 ] && { echo "--- zq's output:"; cat out; }
exit $fail
