#!/usr/bin/env bash
# pov_export_memory.sh ZQ DATDIR: a .pov export's peak memory stays near an
# .obj export's of the same scene (scene_export_memory.bash: 295,000
# triangles, a 12 MB POV file). The POV file is mended after the writer
# (scene_export/pov_file.h) in windows, not held whole, so the bound is .pov's
# peak at most twice .obj's: holding the file whole would grow with it.
set -u
zq=$1; export ZQD=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
unset ZQM ZQL ZQIMG ZQAUD ZQOSG
. "$(dirname "$0")/scene_export_memory.bash"
export_scene "$tmp"
obj=$(export_peak "$zq" "$tmp" s.obj); pov=$(export_peak "$zq" "$tmp" s.pov)
echo "peak: .obj $obj KiB, .pov $pov KiB"
[ "$obj" != failed ] && [ "$pov" != failed ] || { echo "an export failed"; exit 1; }
meshes=$(grep -c '^mesh2' s.pov)
[ "$meshes" = 2500 ] || { echo "s.pov: $meshes meshes, not 2500"; exit 1; }
[ "$pov" -le $((2 * obj)) ] || { echo ".pov takes more than twice the memory of .obj"; exit 1; }
