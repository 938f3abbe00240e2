#!/usr/bin/env bash
# What the whole nmeamon process costs at a full 4800-baud load, against cat
# reading the same paced stream as the floor, and what it costs idle.
#
# Usage: bench/whole_process.sh NMEAMON [RUNS [SECONDS]]
#   NMEAMON  the built program, e.g. build/nmeamon (nothing is built here)
#   RUNS     how many runs (default 3); medians, minima and maxima are shown
#   SECONDS  how long each phase is measured (default 20)
# Environment: PTY_FEEDER (default bench/pty_feeder next to NMEAMON),
# FLOOD_FEEDER (default bench/flood_feeder, the quiet tcp server), PORT (its
# port on 127.0.0.1, default 47312), CAPTURE (default the sarima-v recording
# in NMEAMON_TESTDATA_DIR, which defaults to tests/data/real), SIZE (the
# terminal's COLSxROWS, default 80x25; 80x50 draws the status line and the
# instrument panel under the screen).
#
# Each run has three phases. pty_feeder makes two ptys; nmeamon runs in tmux
# at SIZE (80x25) with COM1 wired to one, cat reads the other into /dev/null. First
# the idle phase (a quiet pty: nothing on the line), then the feeder sends
# the recording, over and over, at exactly 480 bytes a second in 10 ms
# slices to both, and after a warm-up the load phase is measured. A key ends
# that nmeamon; then a second one runs in tmux at SIZE with COM1 a tcp feed
# that is connected and sends nothing (flood_feeder quiet), and its idle
# phase is measured.
#
# Per process: CPU as a percentage of one core (the scheduler's nanosecond
# run time of every thread, from /proc/PID/task/*/schedstat), context
# switches a second (voluntary and not, of every thread: each is a wake-up),
# also per thread, by the name in /proc/PID/task/TID/comm, so that a figure
# says who woke; peak RSS (VmHWM), and for nmeamon the bytes a second written
# to its terminal (tmux pipe-pane into a file). At the end of each idle phase
# the timers nmeamon holds armed: its timerfds whose it_value is not (0, 0)
# (/proc/PID/fdinfo), its POSIX timers (/proc/PID/timers, which does not say
# whether one is armed, so each counts), and, on x86-64, each thread that
# waits in a system call with a timeout (/proc/PID/task/TID/syscall: poll or
# epoll_wait with a timeout of 0 or more, ppoll, select, pselect,
# epoll_pwait2, sigtimedwait or futex with a timeout, nanosleep); each
# thread's wait is shown.
#
# Standard tools only: bash, awk, tmux, coreutils, /proc.
set -euo pipefail

nmeamon=${1:?usage: bench/whole_process.sh NMEAMON [RUNS [SECONDS]]}
runs=${2:-3}
seconds=${3:-20}
here=$(cd "$(dirname "$0")" && pwd)
nmeamon=$(cd "$(dirname "$nmeamon")" && pwd)/$(basename "$nmeamon")
feeder=${PTY_FEEDER:-$(dirname "$nmeamon")/bench/pty_feeder}
quiet_feeder=${FLOOD_FEEDER:-$(dirname "$nmeamon")/bench/flood_feeder}
port=${PORT:-47312}
testdata=${NMEAMON_TESTDATA_DIR:-$here/../tests/data/real}
capture=${CAPTURE:-$testdata/sarima-v-2006-01-14.nmea}
size=${SIZE:-80x25}
[[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "whole_process.sh: SIZE=$size is not COLSxROWS" >&2; exit 1; }
cols=${BASH_REMATCH[1]} rows=${BASH_REMATCH[2]}
# What the screen and the status line may send at full load, and what the
# instrument panel, drawn from row 27 down, may add to it.
terminal_target=300
if ((rows > 26)); then terminal_target=$((terminal_target + 400)); fi
rate=480        # bytes a second: 4800 baud, 10 bits a character
settle=2        # seconds after start-up before the idle phase
warm_up=3       # seconds of feed before the load phase

for need in "$nmeamon" "$feeder" "$quiet_feeder"; do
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
# Each thread's context switches: "TID NAME SWITCHES" a line.
thread_switches() {
  local task name
  for task in /proc/"$1"/task/*; do
    name=$(tr ' ' _ <"$task/comm" 2>/dev/null) || continue
    awk -v tid="${task##*/}" -v name="$name" '
      /^(non)?voluntary_ctxt_switches:/ { s += $2 }
      END { printf "%s %s %d\n", tid, name, s }' "$task/status" 2>/dev/null || true
  done
}

# The wait a thread is in, from the system call it is blocked in (x86-64
# numbers): "timed" or "untimed" and what the call is.
thread_wait() {
  local call
  read -r -a call <"$1/syscall" 2>/dev/null || { echo "untimed gone"; return; }
  if [[ ${call[0]} == running ]]; then echo "untimed running"; return; fi
  if [[ $(uname -m) != x86_64 ]]; then echo "untimed syscall-${call[0]}"; return; fi
  # A timeout in milliseconds (an int: -1 waits for ever) or a pointer to
  # one (null waits for ever).
  local ms=-1 pointer='' name
  case ${call[0]} in
    7) name=poll ms=$((call[3] & 0xffffffff)) ;;
    232) name=epoll_wait ms=$((call[4] & 0xffffffff)) ;;
    281) name=epoll_pwait ms=$((call[4] & 0xffffffff)) ;;
    23) name=select pointer=${call[5]} ;;
    270) name=pselect6 pointer=${call[5]} ;;
    271) name=ppoll pointer=${call[3]} ;;
    441) name=epoll_pwait2 pointer=${call[4]} ;;
    128) name=rt_sigtimedwait pointer=${call[3]} ;;
    202) name=futex pointer=${call[4]} ;;
    35 | 230) echo "timed nanosleep"; return ;;
    *) echo "untimed syscall-${call[0]}"; return ;;
  esac
  if ((ms >= 0 && ms < 0x80000000)); then echo "timed $name-${ms}ms"
  elif [[ -n $pointer && $((pointer)) -ne 0 ]]; then echo "timed $name"
  else echo "untimed $name"
  fi
}

# The timers a process holds armed: "ARMED DETAILS", DETAILS naming each
# armed timerfd and POSIX timer and each thread's wait, "(timed)" when it has
# a timeout.
armed_timers() {
  local pid=$1 fd armed=0 details='' task wait
  for fd in /proc/"$pid"/fd/*; do
    [[ $(readlink "$fd" 2>/dev/null) == 'anon_inode:[timerfd]' ]] || continue
    if ! grep -q '^it_value: (0, 0)' /proc/"$pid"/fdinfo/"${fd##*/}" 2>/dev/null; then
      armed=$((armed + 1)) details+="timerfd-${fd##*/},"
    fi
  done
  local posix
  posix=$(grep -c '^ID:' /proc/"$pid"/timers 2>/dev/null) || true
  if ((posix > 0)); then armed=$((armed + posix)) details+="posix-timers-$posix,"; fi
  for task in /proc/"$pid"/task/*; do
    read -r -a wait <<<"$(thread_wait "$task")"
    details+="$(tr ' ' _ <"$task/comm" 2>/dev/null):${wait[1]}"
    if [[ ${wait[0]} == timed ]]; then armed=$((armed + 1)) details+="(timed)"; fi
    details+=","
  done
  echo "$armed ${details%,}"
}

# One phase: SECONDS of nmeamon and, if given, the floor; prints, for each,
# CPU %, context switches a second, and for nmeamon the terminal's bytes a
# second; appends "PHASE THREAD SWITCHES/s" a thread of nmeamon's to
# $threads.
measure() {
  local phase=$1 pid=$2 out=$3 floor=${4:-}
  local t0 c0 s0 f0=0 g0=0 o0 t1 c1 s1 f1=0 g1=0 o1 before after
  before=$(thread_switches "$pid")
  t0=$(now_ns); c0=$(cpu_ns "$pid"); s0=$(switches "$pid"); o0=$(size_of "$out")
  if [[ -n $floor ]]; then f0=$(cpu_ns "$floor"); g0=$(switches "$floor"); fi
  sleep "$seconds"
  t1=$(now_ns); c1=$(cpu_ns "$pid"); s1=$(switches "$pid"); o1=$(size_of "$out")
  if [[ -n $floor ]]; then f1=$(cpu_ns "$floor"); g1=$(switches "$floor"); fi
  after=$(thread_switches "$pid")
  # A thread that started during the phase counts from 0.
  awk -v dt=$((t1 - t0)) -v phase="$phase" '
    FNR == NR { was[$1] = $3; next }
    { rate[$2] += ($3 - was[$1]) * 1e9 / dt }
    END { for (name in rate) printf "%s %s %.1f\n", phase, name, rate[name] }' \
    <(echo "$before") <(echo "$after") >>"$threads"
  awk -v dt=$((t1 - t0)) -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v f=$((f1 - f0)) \
    -v g=$((g1 - g0)) -v o=$((o1 - o0)) 'BEGIN {
      printf "%.4f %.1f %.1f %.4f %.1f\n", 100 * c / dt, s * 1e9 / dt, o * 1e9 / dt,
             100 * f / dt, g * 1e9 / dt }'
}

# What a run has started, so that a run cut short leaves nothing behind.
results=$(mktemp)
threads=$(mktemp)
tmp='' sock='' feeder_pid='' cat_pid='' quiet_pid=''
stop_run() {
  local p
  for p in "$feeder_pid" "$cat_pid" "$quiet_pid"; do
    if [[ -n $p ]]; then kill "$p" 2>/dev/null || true; fi
  done
  if [[ -n $sock ]]; then tmux -S "$sock" kill-server 2>/dev/null || true; fi
  if [[ -n $tmp ]]; then rm -rf "$tmp"; fi
  tmp='' sock='' feeder_pid='' cat_pid='' quiet_pid=''
}
trap 'stop_run; rm -f "$results" "$threads"' EXIT

# Starts nmeamon in tmux session NAME at SIZE with COM1 wired to $2, its
# terminal's bytes into $tmp/NAME.out; prints its pid once it has settled.
start_nmeamon() {
  local name=$1 com1=$2 pid
  tmux -S "$sock" -f /dev/null new-session -d -s "$name" -x "$cols" -y "$rows" \
    "cd '$tmp' && NMEAMON_COM1='$com1' exec '$nmeamon'"
  tmux -S "$sock" pipe-pane -t "$name" -o "cat >> '$tmp/$name.out'"
  pid=$(tmux -S "$sock" display-message -p -t "$name" '#{pane_pid}')
  sleep "$settle"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "whole_process.sh: nmeamon did not start; its screen:" >&2
    tmux -S "$sock" capture-pane -p -t "$name" >&2 || true
    exit 1
  fi
  echo "$pid"
}

# A key ends the nmeamon of tmux session NAME (pid $2).
end_nmeamon() {
  tmux -S "$sock" send-keys -t "$1" q
  for _ in $(seq 50); do kill -0 "$2" 2>/dev/null || return 0; sleep 0.1; done
  echo "whole_process.sh: nmeamon did not end on a key" >&2
}

# Whether a tcp connection to 127.0.0.1:PORT is established.
connected() {
  awk -v port="$(printf ':%04X' "$port")" \
    'substr($3, length($3) - 4) == port && $4 == "01" { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

one_run() {
  local pid idle load idle_timers
  tmp=$(mktemp -d)
  sock=$tmp/tmux.sock
  "$feeder" "$rate" "$capture" "$tmp/com1" "$tmp/floor" 2>"$tmp/feeder.log" &
  feeder_pid=$!
  for _ in $(seq 50); do [[ -L $tmp/com1 && -L $tmp/floor ]] && break; sleep 0.1; done
  [[ -L $tmp/com1 ]] || { echo "whole_process.sh: the feeder made no ptys" >&2; exit 1; }

  cat "$tmp/floor" >/dev/null &
  cat_pid=$!
  pid=$(start_nmeamon pty "$tmp/com1")

  idle=$(measure idle-pty "$pid" "$tmp/pty.out" "$cat_pid")
  idle_timers=$(armed_timers "$pid")
  kill -USR1 "$feeder_pid"
  sleep "$warm_up"
  load=$(measure load "$pid" "$tmp/pty.out" "$cat_pid")
  local rss cat_rss
  rss=$(peak_rss_kib "$pid")
  cat_rss=$(peak_rss_kib "$cat_pid")
  end_nmeamon pty "$pid"
  kill "$feeder_pid" "$cat_pid" 2>/dev/null || true
  wait "$feeder_pid" "$cat_pid" 2>/dev/null || true
  feeder_pid='' cat_pid=''
  if grep -v 'refused 0$' "$tmp/feeder.log" | grep -q refused; then
    echo "note: a reader fell behind the feed:" >&2
    cat "$tmp/feeder.log" >&2
  fi

  # The same idle with COM1 a connected tcp feed that sends nothing.
  local tcp tcp_timers
  "$quiet_feeder" quiet "$port" >/dev/null &
  quiet_pid=$!
  pid=$(start_nmeamon tcp "tcp:127.0.0.1:$port")
  connected || { echo "whole_process.sh: nmeamon is not connected to the quiet feed on port $port" >&2; exit 1; }
  tcp=$(measure idle-tcp "$pid" "$tmp/tcp.out")
  tcp_timers=$(armed_timers "$pid")
  end_nmeamon tcp "$pid"
  stop_run

  # Each phase: nmeamon's CPU, switches and terminal bytes, then cat's CPU
  # and switches; and the timers armed at each idle.
  read -r i_cpu i_sw i_out _ _ <<<"$idle"
  read -r l_cpu l_sw l_out c_cpu c_sw <<<"$load"
  read -r t_cpu t_sw t_out _ _ <<<"$tcp"
  echo "$l_cpu $c_cpu $l_sw $c_sw $l_out $rss $cat_rss $i_cpu $i_sw $i_out ${idle_timers%% *}" \
    "$t_cpu $t_sw $t_out ${tcp_timers%% *}" >>"$results"
  printf 'run %d: load: nmeamon %s%% CPU, %s switches/s, %s B/s to the terminal; cat %s%% CPU, %s switches/s; idle: nmeamon %s%% CPU, %s switches/s, %s B/s, %s timers armed (%s); idle on a quiet tcp feed: %s%% CPU, %s switches/s, %s B/s, %s timers armed (%s); peak RSS %s KiB (cat %s KiB)\n' \
    "$1" "$l_cpu" "$l_sw" "$l_out" "$c_cpu" "$c_sw" "$i_cpu" "$i_sw" "$i_out" \
    "${idle_timers%% *}" "${idle_timers#* }" "$t_cpu" "$t_sw" "$t_out" "${tcp_timers%% *}" \
    "${tcp_timers#* }" "$rss" "$cat_rss"
}

echo "nmeamon: $nmeamon"
echo "feed: $(basename "$capture") at $rate bytes/s in 10 ms slices; $runs runs, $seconds s a phase; terminal $size"
for run in $(seq "$runs"); do one_run "$run"; done

# Medians, minima and maxima over the runs, and the targets.
awk -v terminal_target="$terminal_target" '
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
  { for (i = 1; i <= NF; i++) row[NR, i] = $i; row[NR, 16] = $2 > 0 ? $1 / $2 : 0 }
  END {
    print ""
    show("full load: nmeamon CPU", 1, "% of a core")
    show("full load: cat CPU (the floor)", 2, "% of a core")
    show("full load: nmeamon CPU / cat CPU", 16, "x", "<=", 0.6)
    show("full load: nmeamon context switches", 3, "/s", "<=", 60)
    show("full load: cat context switches", 4, "/s")
    show("full load: bytes to the terminal", 5, "B/s", "<=", terminal_target)
    show("peak RSS: nmeamon", 6, "KiB", "<=", 8192)
    show("peak RSS: cat", 7, "KiB")
    show("idle: nmeamon CPU", 8, "% of a core", "<=", 0.005)
    show("idle: nmeamon wake-ups", 9, "/s", "<=", 0)
    show("idle: timers armed", 11, "", "<=", 0)
    show("idle: bytes to the terminal", 10, "B/s", "<=", 0)
    show("idle, quiet tcp feed: nmeamon CPU", 12, "% of a core", "<=", 0.005)
    show("idle, quiet tcp feed: wake-ups", 13, "/s", "<=", 0)
    show("idle, quiet tcp feed: timers armed", 15, "", "<=", 0)
    show("idle, quiet tcp feed: terminal bytes", 14, "B/s", "<=", 0)
  }' "$results"

# Each thread's context switches a second, by phase.
echo
echo "context switches a second, per thread of nmeamon (median, min, max over the runs):"
sort -k1,1 -k2,2 -k3,3g "$threads" | awk '
  function flush(   m) {
    if (n == 0) return
    m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    printf "  %-10s %-20s median %8.1f  min %8.1f  max %8.1f\n", phase, thread, m, v[1], v[n]
  }
  $1 != phase || $2 != thread { flush(); phase = $1; thread = $2; n = 0 }
  { v[++n] = $3 }
  END { flush() }'
