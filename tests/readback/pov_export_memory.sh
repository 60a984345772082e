#!/usr/bin/env bash
# pov_export_memory.sh ZQ DATDIR: a .pov export's peak memory stays near an
# .obj export's of the same scene. The POV file is mended after the writer
# (meshes/pov_file.h) in windows, not held whole: a scene of 295,000
# triangles (a strip of 120 vertices, 2,500 times, after a geometry that
# draws nothing, whose mesh of no face goes, so that the whole file is
# written again) gives a 12 MB file. The peak is the resident size of the
# zq process, as the system counts it (getrusage of the child); .pov's may
# be at most twice .obj's (it was three times, and grows with the file).
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
unset ZQM ZQL ZQIMG ZQAUD ZQOSG
echo 'maxpars 128' >zqconfile
{
  awk 'BEGIN { printf "g = setVertexArray(geometry(), ["; for (i = 0; i < 120; i++) printf "%sreal3(%d, %d, %d)", (i ? ", " : ""), i, i % 2, (i * 7) % 13; print "]) + drawarrays(5, 0, 120)" }'
  echo 's = geode() + setVertexArray(geometry(), [real3(0, 0, 0)])'
  for ((j = 0; j < 2500; j++)); do echo 's = s + g'; done
} >scene.zq
peak() {  # the peak resident size in KiB of zq writing the scene to $1
  { cat scene.zq; printf 'x = writenode(s, "%s")\n' "$1"; } >"$1.zq"
  python3 -c 'import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if r.returncode == 0 else "failed")' "$zq" "$1.zq"
}
obj=$(peak s.obj); pov=$(peak s.pov)
echo "peak: .obj $obj KiB, .pov $pov KiB"
[ "$obj" != failed ] && [ "$pov" != failed ] || { echo "an export failed"; exit 1; }
meshes=$(grep -c '^mesh2' s.pov)
[ "$meshes" = 2500 ] || { echo "s.pov: $meshes meshes, not 2500"; exit 1; }
[ "$pov" -le $((2 * obj)) ] || { echo ".pov takes more than twice the memory of .obj"; exit 1; }
