#!/usr/bin/env bash
# What nmeamon's own code does at a full 4800-baud load, counted by callgrind:
# the same set-up as whole_process.sh (the sarima-v recording at 480 bytes a
# second in 10 ms writes to a pty, nmeamon in tmux at SIZE), with callgrind
# counting instructions over the load phase only, and the process's context
# switches meanwhile. Counts, not times: the figures hold on a busy machine.
#
# Usage: bench/load_profile.sh NMEAMON [SECONDS [OUT]]
#   NMEAMON  the built program, e.g. build/nmeamon (nothing is built here)
#   SECONDS  how long the load phase is counted (default 30)
#   OUT      callgrind's file (default callgrind.load in the current folder);
#            read it with callgrind_annotate OUT.1 (--inclusive=yes for the
#            callers' shares)
# Environment: PTY_FEEDER (default bench/pty_feeder next to NMEAMON), CAPTURE
# (default the sarima-v recording in NMEAMON_TESTDATA_DIR, which defaults to
# tests/data/real), SIZE (the terminal's COLSxROWS, default 80x25; taller
# than 25 rows adds the status line and the instrument panel).
#
# Needs valgrind (Debian's valgrind) and tmux.
set -euo pipefail

nmeamon=${1:?usage: bench/load_profile.sh NMEAMON [SECONDS [OUT]]}
seconds=${2:-30}
out=$(realpath -m "${3:-callgrind.load}")
here=$(cd "$(dirname "$0")" && pwd)
nmeamon=$(cd "$(dirname "$nmeamon")" && pwd)/$(basename "$nmeamon")
feeder=${PTY_FEEDER:-$(dirname "$nmeamon")/bench/pty_feeder}
testdata=${NMEAMON_TESTDATA_DIR:-$here/../tests/data/real}
capture=${CAPTURE:-$testdata/sarima-v-2006-01-14.nmea}
rate=480
size=${SIZE:-80x25}
[[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "load_profile.sh: SIZE=$size is not COLSxROWS" >&2; exit 1; }
cols=${BASH_REMATCH[1]} rows=${BASH_REMATCH[2]}
for need in valgrind callgrind_control tmux; do
  command -v "$need" >/dev/null || { echo "load_profile.sh: $need is needed" >&2; exit 1; }
done
[[ -x $feeder ]] || { echo "load_profile.sh: $feeder is not there (build it first)" >&2; exit 1; }

tmp=$(mktemp -d)
sock=$tmp/tmux.sock
feeder_pid=''
finish() {
  if [[ -n $feeder_pid ]]; then kill "$feeder_pid" 2>/dev/null || true; fi
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT

"$feeder" "$rate" "$capture" "$tmp/com1" 2>"$tmp/feeder.err" &
feeder_pid=$!
sleep 1
tmux -S "$sock" -f /dev/null new-session -d -s load -x "$cols" -y "$rows" \
  "cd '$tmp' && NMEAMON_COM1='$tmp/com1' exec valgrind --tool=callgrind --instr-atstart=no \
   --callgrind-out-file='$out' '$nmeamon'"
pid=$(tmux -S "$sock" display-message -p -t load '#{pane_pid}')
# Start-up under valgrind is slow; then a few seconds of feed before counting.
sleep 8
kill -USR1 "$feeder_pid"
sleep 3
switches() {
  awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s }' /proc/"$pid"/task/*/status
}
callgrind_control -i on "$pid" >/dev/null 2>&1
before=$(switches)
sleep "$seconds"
after=$(switches)
callgrind_control -d "$pid" >/dev/null 2>&1
callgrind_control -i off "$pid" >/dev/null 2>&1
tmux -S "$sock" send-keys -t load q
sleep 3
echo "context switches over the $seconds s: $((after - before)) (under valgrind, which slows the program)"
callgrind_annotate "$out.1" 2>/dev/null | awk '/PROGRAM TOTALS/ { print "instructions over the load: " $1 }'
