#!/usr/bin/env bash
# picture_helper_answers.sh ZQ DATDIR: a picture helper that answers what
# its protocol does not allow is ended. A stand-in `zqpicture` beside a copy
# of zq answers each request with one kind of wrong answer per start (the
# table below); after the last it runs the real helper. Each picture gets
# 455 naming it, with what was wrong on stderr, each stand-in is killed and
# reaped, zq goes on, and the picture after them opens with the real helper.
set -u
zq=$1; datdir=$2; export ZQD=$datdir
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
unset ZQM ZQL ZQIMG ZQMEDIA
convert -size 8x6 xc:orange small.png
mkdir bin
cp "$zq" bin/zq
# kind|what zq says on stderr
cat >kinds <<'KINDS'
text|not the format
short|a message shorter than its tag
descriptor|a descriptor where none belongs
flags|a format's flags
pixels|pixels of no layout zq reads
KINDS
cat >bin/zqpicture <<STANDIN
#!/usr/bin/env python3
# A picture helper's stand-in: the n-th start answers every request with
# the n-th kind of wrong answer; past the last it runs the real helper.
import os, socket, struct
starts = "$tmp/starts"
n = int(open(starts).read()) if os.path.exists(starts) else 0
kinds = [line.split("|")[0] for line in open("$tmp/kinds").read().split("\n") if line]
if n >= len(kinds):
    os.execv("$datdir/zqpicture", ["$datdir/zqpicture"])
open(starts, "w").write(str(n + 1))
kind = kinds[n]
FORMAT, DECODE, PIXELS = 0x5a510001, 0x5a510004, 0x5a510005
control = socket.socket(fileno=0)
while True:
    message, fds, _, _ = socket.recv_fds(control, 8192, 2)
    if not message:
        break
    request = socket.socket(fileno=fds[0])
    png = struct.pack("<Iiii", FORMAT, 13, 1, 1)
    if kind == "text":
        request.send(b"a helper's chatter")
    elif kind == "short":
        request.send(b"\x01\x00")
    elif kind == "descriptor":
        socket.send_fds(request, [png], [fds[1]])
    elif kind == "flags":
        request.send(struct.pack("<Iiii", FORMAT, 13, 7, 1))
    elif kind == "pixels":
        request.send(png)
        if struct.unpack("<I", request.recv(64)[:4])[0] == DECODE:
            request.send(struct.pack("<6I", PIXELS, 8, 6, 5, 40, 0))
    os.close(fds[1])
STANDIN
chmod 755 bin/zqpicture
kinds=$(wc -l <kinds)
{
  for _ in $(seq "$kinds"); do printf 'p = openimage("small.png")\n'; done
  printf 'p = openimage("small.png")\nprint("end")\n'
} >in.zq
mkfifo in
bin/zq <in >out 2>err &
zq_pid=$!
exec 4>in
cat in.zq >&4
fail=0
# Backstop: 5 minutes.
for _ in $(seq 30000); do
  grep -q '} end$' out || ! kill -0 $zq_pid 2>/dev/null && break
  sleep 0.01
done
grep -q '} end$' out || { echo "zq did not reach the end of its input"; fail=1; }
[ "$(grep -c 'error 455: picture helper ended: its answer broke the protocol: small.png$' out)" = "$kinds" ] ||
  { echo "not one 455 for each wrong answer"; fail=1; }
[ "$(grep -c error out)" = "$kinds" ] || { echo "the real helper's picture did not open"; fail=1; }
while IFS='|' read -r kind what; do
  grep -qxF "$tmp/bin/zqpicture: answered out of the protocol ($what): ended" err ||
    { echo "$kind: not said on stderr"; fail=1; }
done <kinds
# Every stand-in ended is reaped: zq's only child is the real helper.
children=$(ps --ppid "$zq_pid" -o stat=,comm= 2>/dev/null)
[ "$(wc -l <<<"$children")" = 1 ] && ! grep -q '^Z' <<<"$children" ||
  { echo "stand-ins left behind:"; echo "$children"; fail=1; }
[ $fail = 0 ] || { cat out err; }
exec 4>&-
kill -KILL "$zq_pid" 2>/dev/null
wait "$zq_pid" 2>/dev/null
exit $fail
