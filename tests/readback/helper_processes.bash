# Sourced by the readback tests of how zq's helper programs end: the state
# of a process, read from /proc.

# enter_scratch_folder: work in a new folder, removed as the test ends,
# with every process whose id the test adds to $pids killed then; the
# search lists' variables unset, so that only the folder's files are found.
enter_scratch_folder() {
  tmp=$(mktemp -d)
  pids=
  trap '[ -n "$pids" ] && kill -KILL $pids 2>/dev/null; rm -rf "$tmp"' EXIT
  cd "$tmp" || exit 1
  unset ZQM ZQL ZQIMG ZQMEDIA
}

# keep_xbm_loads_at_work: the image library's load of an XBM, in every
# program started from here on, spends processor time until it is ended
# (tests/child_probe.cpp): a picture child seen at work for as long as the
# test needs it.
keep_xbm_loads_at_work() {
  local probe=$ZQD/tests/libzq_child_probe.so
  [ -f "$probe" ] || { echo "no $probe"; exit 1; }
  export LD_PRELOAD=$probe ZQ_PROBE_SPIN=xbm
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
}

# process_ended PID: the process is gone, or a zombie no one reaps (its
# parent is gone).
process_ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ]
}

# kill_pending PID: SIGKILL has been sent to the process and not yet acted
# on (it is ending).
kill_pending() {
  local line mask
  while read -r line; do
    case $line in
      SigPnd:* | ShdPnd:*)
        mask=${line#*:}
        (( 0x${mask//[[:space:]]/} & 0x100 )) && return 0 ;;
    esac
  done < <(cat "/proc/$1/status" 2>/dev/null)
  return 1
}

# stopped_for_good PID: the process is stopped (SIGSTOP) and nothing ends
# it: no SIGKILL is pending, and no one will continue it.
stopped_for_good() {
  local state
  state=$(awk '$1 == "State:" { print $2 }' "/proc/$1/status" 2>/dev/null)
  [ "$state" = T ] && ! kill_pending "$1"
}

# seen_in_state PID STATE: waits until the process is seen in STATE (as
# /proc names it); false when it ends first (a backstop of minutes).
seen_in_state() {
  local state
  for _ in $(seq 30000); do
    state=$(awk '$1 == "State:" { print $2 }' "/proc/$1/status" 2>/dev/null)
    [ "$state" = "$2" ] && return 0
    process_ended "$1" && return 1
    sleep 0.01
  done
  return 1
}
# seen_stopped PID: stopped (after a SIGSTOP).
seen_stopped() { seen_in_state "$1" T; }
# seen_asleep PID: asleep (waiting for what it reads next).
seen_asleep() { seen_in_state "$1" S; }

# ends_after_its_parent PID: waits until the process, whose parent has
# ended (and been reaped, or become a zombie), has ended too; false when it
# never will. The kernel sends a parent-death signal as the parent ends,
# before the parent can be reaped or seen a zombie: a process still seen
# stopped after that with no SIGKILL pending stays for good, which is told
# at once, not by waiting. A limit of minutes is only a backstop.
ends_after_its_parent() {
  for _ in $(seq 30000); do
    process_ended "$1" && return 0
    stopped_for_good "$1" && return 1
    sleep 0.01
  done
  return 1
}
