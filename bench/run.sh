#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Every benchmark figure beside its target, in one run: the micro benchmarks of
# pelk_bench (accesses per second in-process, trace off and on; the 1 ms wait), then
# whole runs of pelk-sim as processes (wall time of the 128 KB read, the overhead of a
# real-time run over its waits, peak resident memory), and pelk-replay of a recorded
# trace (lines per second, peak resident memory).
#   bench/run.sh [BUILD_DIR]      (default: build)
# Exit code 1 when a figure misses its target.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
for f in pelk-sim pelk-replay pelk_bench pelk_runstat; do
  if [ ! -x "$build/$f" ]; then
    echo "run.sh: $build/$f is missing; the benchmarks need Google Benchmark (apt-get install libbenchmark-dev), then configure and build again" >&2
    exit 2
  fi
done

if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "run.sh: note: $build is not a Release build; its figures say nothing about the targets" >&2
fi

# The runs are the program's own: no trace, waveform, socket, chip or fault of the caller's.
unset PELK_TRACE PELK_VCD PELK_SIM_SOCKET PELK_SIM_CHIP PELK_SIM_FAULT PELK_SIM_REALTIME

work=$(mktemp -d "${TMPDIR:-/tmp}/pelk-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/pelk-sim" "$work/"
printf 'LPT_PORT=2\r\nSPIDELAY=0\r\n' >"$work/PELK.INI"
head -c 131072 /dev/urandom >"$work/image128k.bin"
head -c 2048 /dev/urandom >"$work/image2k.bin"

missed=0
lines=()
# figure ID WHAT MEASURED TARGET VERDICT: one line of the table.
figure() { lines+=("$(printf '%-3s %-52s %14s   %-13s %s' "$@")"); }

# whole ENV... -- ARG...: one run of pelk-sim in $work with a fresh socket and no
# image file to overwrite (input closed); sets wall (s), rss (KB) and code.
whole() {
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  rm -rf "$work/socket" "$work/out.bin"
  (cd "$work" && env "${envs[@]}" "$build/pelk_runstat" ./pelk-sim "$@" </dev/null >"$work/console.txt" 2>"$work/stat.txt") || true
  local stat
  stat=$(tail -n 1 "$work/stat.txt")
  wall=$(sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p' <<<"$stat")
  rss=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' <<<"$stat")
  code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$stat")
  if [ "$code" != 0 ]; then
    echo "run.sh: pelk-sim $* ended with exit code $code:" >&2
    iconv -f CP866 -t UTF-8 "$work/console.txt" | tail -n 5 >&2 || true
    exit 1
  fi
}

# check VALUE OP TARGET: sets verdict to "met" or "MISSED" (and counts the miss).
check() {
  if awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { exit !(op == "<=" ? v <= t : v >= t) }'; then
    verdict=met
  else
    verdict=MISSED
    missed=1
  fi
}

echo "== pelk_bench (Google Benchmark) =="
set +e
"$build/pelk_bench" | tee "$work/micro.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || missed=1
set -e

echo
echo "== whole runs of pelk-sim =="

# 1: the whole ATmega103 read as a process, median of five.
walls=()
for _ in 1 2 3 4 5; do
  whole -- mega103 out.bin b rp131072
  walls+=("$wall")
done
median=$(printf '%s\n' "${walls[@]}" | sort -g | sed -n 3p)
echo "ATmega103 rp131072, wall of 5 runs: ${walls[*]} s"
check "$median" "<=" 0.5
figure 1 "ATmega103 rp131072 whole process, wall (median of 5)" "$(printf '%.3f s' "$median")" "<= 0.500 s" "$verdict"

# 5: peak resident memory of whole 128 KB runs.
peak() {
  local what=$1
  shift
  whole "$@"
  echo "$what: peak resident $rss KB, wall $wall s"
  check "$rss" "<=" 8192
  figure 5 "peak resident, $what" "$(awk -v k="$rss" 'BEGIN { printf "%.2f MB", k / 1024 }')" "<= 8.00 MB" "$verdict"
}
peak "ATmega103 rp131072, trace off" -- mega103 out.bin b rp131072
peak "ATmega103 rp131072, trace on" "PELK_TRACE=$work/trace.txt" -- mega103 out.bin b rp131072
peak "ATmega103 ewp131072cp131072, serial" -- mega103 image128k.bin s ewp131072cp131072

# 7: pelk-replay of the traced 128 KB read: trace lines per second and peak memory.
lines_n=$(wc -l <"$work/trace.txt")
"$build/pelk_runstat" "$build/pelk-replay" --chip mega103 "$work/trace.txt" >"$work/replay.txt" 2>"$work/stat.txt" || {
  echo "run.sh: pelk-replay of the ATmega103 read did not replay clean:" >&2
  cat "$work/replay.txt" "$work/stat.txt" >&2
  exit 1
}
stat=$(tail -n 1 "$work/stat.txt")
wall=$(sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p' <<<"$stat")
rss=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' <<<"$stat")
rate=$(awk -v n="$lines_n" -v w="$wall" 'BEGIN { printf "%.1f", n / w / 1e6 }')
echo "pelk-replay of $lines_n lines: wall $wall s, peak resident $rss KB"
check "$rate" ">=" 5
figure 7 "pelk-replay, ATmega103 rp131072 trace, lines/s" "$rate M/s" ">= 5 M/s" "$verdict"
check "$rss" "<=" 8192
figure 7 "peak resident, pelk-replay of that trace" "$(awk -v k="$rss" 'BEGIN { printf "%.2f MB", k / 1024 }')" "<= 8.00 MB" "$verdict"

# 4: a real-time serial write of 2048 bytes: elapsed over the sum of its waits.
echo "AT90S2313 serial wp2048 in real time (about 13 s) ..."
whole PELK_SIM_REALTIME=1 "PELK_TRACE=$work/trace.txt" -- at90s2313 image2k.bin s wp2048
waits_ms=$(awk '$1 == "T" { s += $2 } $1 == "B" { s += $3 } END { print s + 0 }' "$work/trace.txt")
ratio=$(awk -v w="$wall" -v m="$waits_ms" 'BEGIN { printf "%.5f", w / (m / 1000) }')
echo "elapsed $wall s, waits of the trace $waits_ms ms"
check "$ratio" "<=" 1.01
figure 4 "real-time AT90S2313 wp2048 serial, elapsed/waits" "$ratio" "<= 1.01000" "$verdict"

echo
echo "== figures =="
sed -n '/^# \{1,\}figure/p' "$work/micro.txt"
{
  sed -n '/^# \{1,\}figure/,$p' "$work/micro.txt" | sed 1d
  printf '%s\n' "${lines[@]}"
} | sort -s -n -k1,1
rm -f "$work/trace.txt"
exit "$missed"
