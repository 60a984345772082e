# Sourced by the import helper's readback tests.

# make_big_obj NAME: a large OBJ model (about 20 MB: 250,000 vertices and
# 500,000 triangles of a grid), which the import helper reads for some
# seconds: long enough for a test to catch it at work.
make_big_obj() {
  python3 - "$1" <<'PY'
import sys
n = 500
with open(sys.argv[1], 'w') as f:
    for i in range(n):
        f.write(''.join('v %d.125 %d.25 %d.5\n' % (i, j, (i * j) % 97) for j in range(n)))
    for i in range(n - 1):
        f.write(''.join('f %d %d %d\nf %d %d %d\n' % (a, a + 1, a + n, a + 1, a + n + 1, a + n)
                        for a in (i * n + j + 1 for j in range(n - 1))))
PY
}

# import_helper_of ZQ_PID: the pid of the import helper zq ZQ_PID runs, once
# it is seen; empty when zq ends first (a limit of minutes is a backstop).
import_helper_of() {
  local pid
  for _ in $(seq 30000); do
    pid=$(pgrep -P "$1" zqimport | head -1)
    [ -n "$pid" ] && { echo "$pid"; return; }
    kill -0 "$1" 2>/dev/null || return
    sleep 0.01
  done
}
