#!/usr/bin/env bash
# picture_helper_limits.sh ZQ DATDIR: pictures opened under limits zq was
# started with are refused with the reason, never taken for missing files.
# Memory (ulimit -v, a series of limits from where a 6000 x 6000 picture
# opens down to where zq barely starts): the picture opens, or error 449
# names it, at every limit, and 449 at some. Processes (ulimit -u, as a
# user of no other processes: `nobody` when run as root): each picture
# opens, or error 448 names the helper with the reason on stderr, and 448
# at some limit. Runs in which zq does not reach the end of its input
# (it cannot start at all) are left out; none reaching it is no test (a
# sanitizer build, say, which cannot run under an address-space limit).
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
cd "$tmp"
unset ZQM ZQL ZQIMG ZQMEDIA
convert -size 6000x6000 gradient:red-blue -quality 50 big.jpg
convert -size 8x6 xc:orange small.png
printf 'a = openimage("big.jpg")\nprint("end")\n' >big.zq
printf 'a = openimage("small.png")\nb = openimage("small.png")\nprint("end")\n' >small.zq
chmod 644 ./*
fail=0

ran=0; said=0
for mb in $(seq 400 -20 40); do
  (ulimit -v $((mb * 1024)); "$zq" <big.zq >big.out 2>big.err)
  grep -q '} end$' big.out || continue
  ran=$((ran + 1))
  if grep -q 'error 449: out of memory for a picture: big.jpg$' big.out; then
    said=$((said + 1))
  elif grep -q 'error' big.out; then
    echo "memory $mb MB: not said as memory:"; grep error big.out; fail=1
  fi
done
if [ $ran = 0 ]; then
  echo "memory: zq ran under no limit tried: not tested"
elif [ $said = 0 ]; then
  echo "memory: no limit tried gave 449"; fail=1
fi

# As a user with no processes but zq's, when that can be had.
if [ "$(id -u)" = 0 ]; then
  as() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
  user=nobody
else
  as() { "$@"; }
  user=$(id -u)
fi
count() { ps -L -u "$user" --no-headers 2>/dev/null | wc -l; }
helper=$(dirname "$zq")/zqpicture
ran=0; said=0
for k in 1 2 3 4 5 6 8; do
  # The helpers of the last run end with it: wait until they have
  # (backstop: 5 minutes).
  if [ "$user" = nobody ]; then
    for _ in $(seq 30000); do [ "$(count)" = 0 ] && break; sleep 0.01; done
  fi
  n=$(( $(count) + k ))
  as bash -c "ulimit -u $n; exec \"$zq\"" <small.zq >small.out 2>small.err
  grep -q '} end$' small.out || continue
  ran=$((ran + 1))
  if grep -q "error 448: cannot start a helper program: .*zqpicture$" small.out; then
    said=$((said + 1))
    grep -q "zqpicture: .*Resource temporarily unavailable" small.err ||
      { echo "processes $n: no reason on stderr"; cat small.err; fail=1; }
  fi
  if grep -v 'error 448' small.out | grep -q 'error'; then
    echo "processes $n: a picture refused for another reason:"; grep error small.out; fail=1
  fi
done
if [ $ran = 0 ]; then
  echo "processes: zq ran under no limit tried: not tested"
elif [ $said = 0 ]; then
  echo "processes: no limit tried gave 448"; fail=1
fi
exit $fail
