#!/usr/bin/env bash
# What the whole nmeamon process costs at a full 4800-baud load, against cat
# reading the same paced stream as the floor, and what it costs idle.
#
# Usage: bench/whole_process.sh NMEAMON [RUNS [SECONDS]]
#   NMEAMON  the built program, e.g. build/nmeamon (nothing is built here)
#   RUNS     how many runs (default 3); medians, minima and maxima are shown
#   SECONDS  how long each phase is measured (default 20)
# Environment: PTY_FEEDER (default bench/pty_feeder next to NMEAMON),
# CAPTURE (default the sarima-v recording in NMEAMON_TESTDATA_DIR, which
# defaults to tests/data/real).
#
# Each run: pty_feeder makes two ptys; nmeamon runs in tmux at 80x25 with
# COM1 wired to one, cat reads the other into /dev/null. First the idle phase
# (nothing on the line), then the feeder sends the recording, over and over,
# at exactly 480 bytes a second in 10 ms slices to both, and after a warm-up
# the load phase is measured. Per process: CPU as a percentage of one core
# (the scheduler's nanosecond run time of every thread, from
# /proc/PID/task/*/schedstat), context switches a second (voluntary and not,
# of every thread: each is a wake-up), peak RSS (VmHWM), and for nmeamon the
# bytes a second written to its terminal (tmux pipe-pane into a file).
#
# Standard tools only: bash, awk, tmux, coreutils, /proc.
set -euo pipefail

nmeamon=${1:?usage: bench/whole_process.sh NMEAMON [RUNS [SECONDS]]}
runs=${2:-3}
seconds=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
nmeamon=$(cd "$(dirname "$nmeamon")" && pwd)/$(basename "$nmeamon")
feeder=${PTY_FEEDER:-$(dirname "$nmeamon")/bench/pty_feeder}
testdata=${NMEAMON_TESTDATA_DIR:-$here/../tests/data/real}
capture=${CAPTURE:-$testdata/sarima-v-2006-01-14.nmea}
rate=480        # bytes a second: 4800 baud, 10 bits a character
settle=2        # seconds after start-up before the idle phase
warm_up=3       # seconds of feed before the load phase

for need in "$nmeamon" "$feeder"; do
  [[ -x $need ]] || { echo "whole_process.sh: $need is not there (build it first)" >&2; exit 1; }
done
[[ -r $capture ]] || { echo "whole_process.sh: no recording at $capture" >&2; exit 1; }
command -v tmux >/dev/null || { echo "whole_process.sh: tmux is needed" >&2; exit 1; }

now_ns() { date +%s%N; }
# Run time in ns and context switches of all of a process's threads.
cpu_ns() { awk '{ s += $1 } END { printf "%d\n", s }' /proc/"$1"/task/*/schedstat 2>/dev/null; }
switches() {
  awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { printf "%d\n", s }' \
    /proc/"$1"/task/*/status 2>/dev/null
}
peak_rss_kib() { awk '/^VmHWM:/ { print $2 }' /proc/"$1"/status; }
size_of() { if [[ -f $1 ]]; then stat -c %s "$1"; else echo 0; fi; }

# One phase: SECONDS of the two processes; prints, for each, CPU %, context
# switches a second, and for nmeamon the terminal's bytes a second.
measure() {
  local pid=$1 floor=$2 out=$3
  local t0 c0 s0 f0 g0 o0 t1 c1 s1 f1 g1 o1
  t0=$(now_ns); c0=$(cpu_ns "$pid"); s0=$(switches "$pid")
  f0=$(cpu_ns "$floor"); g0=$(switches "$floor"); o0=$(size_of "$out")
  sleep "$seconds"
  t1=$(now_ns); c1=$(cpu_ns "$pid"); s1=$(switches "$pid")
  f1=$(cpu_ns "$floor"); g1=$(switches "$floor"); o1=$(size_of "$out")
  awk -v dt=$((t1 - t0)) -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v f=$((f1 - f0)) \
    -v g=$((g1 - g0)) -v o=$((o1 - o0)) 'BEGIN {
      printf "%.4f %.1f %.1f %.4f %.1f\n", 100 * c / dt, s * 1e9 / dt, o * 1e9 / dt,
             100 * f / dt, g * 1e9 / dt }'
}

# What a run has started, so that a run cut short leaves nothing behind.
results=$(mktemp)
tmp= sock= feeder_pid= cat_pid=
stop_run() {
  if [[ -n $feeder_pid ]]; then kill "$feeder_pid" 2>/dev/null || true; fi
  if [[ -n $cat_pid ]]; then kill "$cat_pid" 2>/dev/null || true; fi
  if [[ -n $sock ]]; then tmux -S "$sock" kill-server 2>/dev/null || true; fi
  if [[ -n $tmp ]]; then rm -rf "$tmp"; fi
  tmp= sock= feeder_pid= cat_pid=
}
trap 'stop_run; rm -f "$results"' EXIT

one_run() {
  local pid idle load
  tmp=$(mktemp -d)
  sock=$tmp/tmux.sock
  "$feeder" "$rate" "$capture" "$tmp/com1" "$tmp/floor" 2>"$tmp/feeder.log" &
  feeder_pid=$!
  for _ in $(seq 50); do [[ -L $tmp/com1 && -L $tmp/floor ]] && break; sleep 0.1; done
  [[ -L $tmp/com1 ]] || { echo "whole_process.sh: the feeder made no ptys" >&2; exit 1; }

  cat "$tmp/floor" >/dev/null &
  cat_pid=$!
  tmux -S "$sock" -f /dev/null new-session -d -s bench -x 80 -y 25 \
    "cd '$tmp' && NMEAMON_COM1='$tmp/com1' exec '$nmeamon'"
  tmux -S "$sock" pipe-pane -t bench -o "cat >> '$tmp/terminal.out'"
  pid=$(tmux -S "$sock" display-message -p -t bench '#{pane_pid}')
  sleep "$settle"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "whole_process.sh: nmeamon did not start; its screen:" >&2
    tmux -S "$sock" capture-pane -p -t bench >&2 || true
    exit 1
  fi

  idle=$(measure "$pid" "$cat_pid" "$tmp/terminal.out")
  kill -USR1 "$feeder_pid"
  sleep "$warm_up"
  load=$(measure "$pid" "$cat_pid" "$tmp/terminal.out")
  local rss cat_rss
  rss=$(peak_rss_kib "$pid")
  cat_rss=$(peak_rss_kib "$cat_pid")

  # A key ends nmeamon; then the rest goes.
  tmux -S "$sock" send-keys -t bench q
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$feeder_pid" "$cat_pid" 2>/dev/null || true
  wait "$feeder_pid" "$cat_pid" 2>/dev/null || true
  if grep -v 'refused 0$' "$tmp/feeder.log" | grep -q refused; then
    echo "note: a reader fell behind the feed:" >&2
    cat "$tmp/feeder.log" >&2
  fi
  stop_run
  # Each phase: nmeamon's CPU, switches and terminal bytes, then cat's CPU
  # and switches.
  read -r i_cpu i_sw i_out _ _ <<<"$idle"
  read -r l_cpu l_sw l_out c_cpu c_sw <<<"$load"
  echo "$l_cpu $c_cpu $l_sw $c_sw $l_out $rss $cat_rss $i_cpu $i_sw $i_out" >>"$results"
  printf 'run %d: load: nmeamon %s%% CPU, %s switches/s, %s B/s to the terminal; cat %s%% CPU, %s switches/s; idle: nmeamon %s%% CPU, %s switches/s, %s B/s; peak RSS %s KiB (cat %s KiB)\n' \
    "$1" "$l_cpu" "$l_sw" "$l_out" "$c_cpu" "$c_sw" "$i_cpu" "$i_sw" "$i_out" "$rss" "$cat_rss"
}

echo "nmeamon: $nmeamon"
echo "feed: $(basename "$capture") at $rate bytes/s in 10 ms slices; $runs runs, $seconds s a phase"
for run in $(seq "$runs"); do one_run "$run"; done

# Medians, minima and maxima over the runs, and the targets.
awk '
  function sort_col(col,   i, j, t) {
    for (i = 1; i <= NR; i++) v[i] = row[i, col]
    for (i = 2; i <= NR; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
      t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
    }
  }
  function median(col) {
    sort_col(col)
    return NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  }
  function show(name, col, unit, target, limit,   m) {
    m = median(col)
    printf "%-36s median %10.4f  min %10.4f  max %10.4f  %-12s", name, m, v[1], v[NR], unit
    if (target != "") printf "  target %s %s: %s", target, limit, (m <= limit ? "met" : "MISSED")
    printf "\n"
  }
  { for (i = 1; i <= NF; i++) row[NR, i] = $i; row[NR, 11] = $2 > 0 ? $1 / $2 : 0 }
  END {
    print ""
    show("full load: nmeamon CPU", 1, "% of a core", "<=", 0.5)
    show("full load: cat CPU (the floor)", 2, "% of a core")
    show("full load: nmeamon CPU / cat CPU", 11, "x", "<=", 2)
    show("full load: nmeamon context switches", 3, "/s")
    show("full load: cat context switches", 4, "/s")
    show("full load: bytes to the terminal", 5, "B/s", "<=", 500)
    show("peak RSS: nmeamon", 6, "KiB", "<=", 8192)
    show("peak RSS: cat", 7, "KiB")
    show("idle: nmeamon CPU", 8, "% of a core", "<=", 0.05)
    show("idle: nmeamon wake-ups", 9, "/s", "<=", 20)
    show("idle: bytes to the terminal", 10, "B/s", "<=", 0)
  }' "$results"
