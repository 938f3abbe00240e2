#!/usr/bin/env bash
# What the whole nmeamon process costs while a live feed sends only bytes
# that can never be part of a sentence: an endless line from a tcp server, a
# flood of NUL datagrams, a gpsd reply that never ends, nothing but "!" or
# nothing but "$" (each a start that the next one cuts) over tcp and udp; and
# a gpsd whose devices' short lines end in LF alone.
#
# Usage: bench/hostile_feeds.sh NMEAMON [RUNS [SECONDS [RATE]]]
#   NMEAMON  the built program, e.g. build/nmeamon (nothing is built here)
#   RUNS     runs of each feed (default 3); medians, minima and maxima shown
#   SECONDS  how long each run is measured (default 15)
#   RATE     bytes a second each feed offers (default 100000000, 100 MB/s)
# Environment: FLOOD_FEEDER (default bench/flood_feeder next to NMEAMON),
# DATAGRAM (udp datagram size, default 65507: the largest there is), PORT
# (default 47311; the feeds use it on 127.0.0.1 only), FEEDS (default
# "tcp udp gpsd tcp-bang udp-bang tcp-dollar udp-dollar gpsd-lf"; "hub" is a
# tcp server of whole short sentences, the costliest feed there is, for
# comparison).
#
# Each run starts nmeamon headless (standard output not a terminal, as under
# a service manager) with COM1 wired to the feed, lets it settle for two
# seconds, then measures its CPU over SECONDS as a percentage of one core
# (the scheduler's run time of every thread, from /proc/PID/task/*/schedstat)
# and how many bytes a second it discarded (from its exit report, over its
# whole run), and what the feeder got through (a tcp peer that reads less
# holds it back; udp datagrams not read are dropped by the kernel).
#
# Standard tools only: bash, awk, coreutils, /proc.
set -euo pipefail

nmeamon=${1:?usage: bench/hostile_feeds.sh NMEAMON [RUNS [SECONDS [RATE]]]}
runs=${2:-3}
seconds=${3:-15}
rate=${4:-100000000}
nmeamon=$(cd "$(dirname "$nmeamon")" && pwd)/$(basename "$nmeamon")
feeder=${FLOOD_FEEDER:-$(dirname "$nmeamon")/bench/flood_feeder}
datagram=${DATAGRAM:-65507}
port=${PORT:-47311}
feeds=${FEEDS:-tcp udp gpsd tcp-bang udp-bang tcp-dollar udp-dollar gpsd-lf}
settle=2

for need in "$nmeamon" "$feeder"; do
  [[ -x $need ]] || { echo "hostile_feeds.sh: $need is not there (build it first)" >&2; exit 1; }
done

now_ns() { date +%s%N; }
# Nanoseconds of CPU of every thread; "%.0f", since mawk's "%d" stops at 2^31 (2.1 s).
cpu_ns() { awk '{ s += $1 } END { printf "%.0f\n", s }' /proc/"$1"/task/*/schedstat 2>/dev/null; }

results=$(mktemp)
tmp= feeder_pid= program_pid=
stop_run() {
  if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null || true; fi
  if [[ -n $feeder_pid ]]; then kill "$feeder_pid" 2>/dev/null || true; fi
  if [[ -n $tmp ]]; then rm -rf "$tmp"; fi
  tmp= feeder_pid= program_pid=
}
trap 'stop_run; rm -f "$results"' EXIT

# One run of a feed: prints "CPU% discarded-MB/s offered-MB/s" into results.
one_run() {
  local feed=$1 run=$2 com1 t0 c0 t1 c1 started ended cpu discarded sent
  # The feeder's mode, then what it fills the feed with.
  local kind=${feed%%-*} fill=${feed#*-}
  [[ $fill == "$feed" ]] && fill=
  tmp=$(mktemp -d)
  case $kind in
    tcp | hub) com1=tcp:127.0.0.1:$port ;;
    gpsd) com1=gpsd:127.0.0.1:$port ;;
    udp) com1=udp:$port ;;
  esac
  if [[ $kind != udp ]]; then
    "$feeder" "$kind" "$port" "$rate" ${fill:+"$fill"} >"$tmp/feeder.out" &
    feeder_pid=$!
    sleep 0.3
  fi
  started=$(now_ns)
  (cd "$tmp" && NMEAMON_COM1=$com1 exec "$nmeamon" </dev/null >/dev/null 2>"$tmp/journal") &
  program_pid=$!
  if [[ $kind == udp ]]; then
    sleep 0.3
    "$feeder" udp "$port" "$rate" "$datagram" ${fill:+"$fill"} >"$tmp/feeder.out" &
    feeder_pid=$!
  fi
  sleep "$settle"
  kill -0 "$program_pid" 2>/dev/null || { echo "hostile_feeds.sh: nmeamon ended:" >&2; cat "$tmp/journal" >&2; exit 1; }
  t0=$(now_ns); c0=$(cpu_ns "$program_pid")
  sleep "$seconds"
  t1=$(now_ns); c1=$(cpu_ns "$program_pid")
  kill -TERM "$program_pid"
  wait "$program_pid" || true
  ended=$(now_ns)
  program_pid=
  kill -TERM "$feeder_pid"
  wait "$feeder_pid" || true
  feeder_pid=
  discarded=$(awk '/bytes discarded/ { for (i = 1; i <= NF; i++) if ($(i + 1) == "bytes") print $i }' \
    "$tmp/journal" | tail -1)
  read -r sent sent_seconds <"$tmp/feeder.out"
  awk -v c=$((c1 - c0)) -v dt=$((t1 - t0)) -v d="${discarded:-0}" -v life=$((ended - started)) \
    -v s="$sent" -v ss="$sent_seconds" -v feed="$feed" -v run="$run" 'BEGIN {
      cpu = 100 * c / dt; dr = d * 1000 / life; sr = ss > 0 ? s / ss / 1e6 : 0
      printf "%s run %d: nmeamon %.3f%% of a core; discarded %.1f MB/s; feeder sent %.1f MB/s\n",
             feed, run, cpu, dr, sr > "/dev/stderr"
      printf "%s %.4f %.2f %.2f\n", feed, cpu, dr, sr }' >>"$results"
  if [[ $feed != hub && $feed != gpsd-lf ]] && ! grep -q "discarding bytes that cannot be part of a sentence" "$tmp/journal"; then
    echo "note: the journal did not say it was discarding:" >&2
    cat "$tmp/journal" >&2
  fi
  rm -rf "$tmp"
  tmp=
}

echo "nmeamon: $nmeamon"
echo "each feed offers $rate bytes/s (udp in datagrams of $datagram bytes); $runs runs of $seconds s"
for feed in $feeds; do
  for run in $(seq "$runs"); do one_run "$feed" "$run"; done
done

awk '
  function median(feed, col,   n, i, j, t) {
    n = 0
    for (i = 1; i <= NR; i++) if (name[i] == feed) v[++n] = row[i, col]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
      t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
    }
    lo = v[1]; hi = v[n]
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { name[NR] = $1; seen[$1] = 1; for (i = 2; i <= NF; i++) row[NR, i] = $i }
  END {
    print ""
    n = split("tcp udp gpsd tcp-bang udp-bang tcp-dollar udp-dollar gpsd-lf hub", feeds, " ")
    split("endless line (tcp),NUL datagrams (udp),endless reply (gpsd),! flood (tcp)," \
          "! datagrams (udp),$ flood (tcp),$ datagrams (udp),LF-only lines (gpsd)," \
          "whole sentences (tcp)", label, ",")
    for (f = 1; f <= n; f++) {
      if (!(feeds[f] in seen)) continue
      m = median(feeds[f], 2)
      printf "%-22s CPU median %7.3f%% (min %.3f, max %.3f) target < 5%%: %s", label[f], m, lo, hi,
             (m < 5 ? "met" : "MISSED")
      d = median(feeds[f], 3); s = median(feeds[f], 4)
      printf "; discarded %.1f MB/s, feeder sent %.1f MB/s\n", d, s
    }
  }' "$results"
