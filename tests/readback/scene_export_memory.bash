# Sourced by tests/readback/pov_export_memory.sh and bench/run.sh (not a
# test of its own): the scene whose export memory both measure, and the
# measure.

# export_scene DIR: writes DIR/scene.zq, a scene of 295,000 triangles (a
# strip of 120 vertices, 2,500 times, after a geometry that draws nothing,
# whose mesh of no face goes, so that the whole POV file is written again),
# and a zqconfile that lets it be read.
export_scene() {
  echo 'maxpars 128' >"$1/zqconfile"
  {
    awk 'BEGIN { printf "g = setVertexArray(geometry(), ["; for (i = 0; i < 120; i++) printf "%sreal3(%d, %d, %d)", (i ? ", " : ""), i, i % 2, (i * 7) % 13; print "]) + drawarrays(5, 0, 120)" }'
    echo 's = geode() + setVertexArray(geometry(), [real3(0, 0, 0)])'
    for ((j = 0; j < 2500; j++)); do echo 's = s + g'; done
  } >"$1/scene.zq"
}

# export_peak ZQ DIR NAME: the peak resident size in KiB of ZQ, run in DIR,
# writing the scene to NAME, as the system counts it (getrusage of the
# child); "failed" when zq fails. Python is $py when set.
export_peak() {
  (cd "$2" && { cat scene.zq; printf 'x = writenode(s, "%s")\n' "$3"; } >"$3.zq" &&
    "${py:-python3}" -c 'import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if r.returncode == 0 else "failed")' "$1" "$3.zq")
}
