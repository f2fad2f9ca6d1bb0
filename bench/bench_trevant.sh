#!/usr/bin/env bash
# Throughput of trevant on one large MPEG-2 transport stream: loops a small
# ffmpeg-made TS (H.264 + E-AC-3) into a few hundred MB, then reports MB/s
# of trevant with elementary-stream output on (-o) and off, next to
# `ffmpeg -map 0 -c copy -f null -` and `cat FILE > /dev/null` in the same
# run, with the peak RSS of each run (GNU time). A second, quarter-size file
# shows whether memory stays flat as the file grows.
# Usage: bench/bench_trevant.sh [build folder] [loops]
set -euo pipefail
build=${1:-build}
loops=${2:-150}
trevant="$build/trevant/trevant"
[ -x "$trevant" ] || { echo "no trevant program at $trevant" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time; package time)" >&2; exit 1; }
work=$(mktemp -d /tmp/vlr_bench_trevant.XXXXXX)
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -c:v libx264 -preset ultrafast -b:v 4M -g 50 -c:a eac3 -b:a 192k -f mpegts "$work/base.ts"
ffmpeg -hide_banner -loglevel error -y -stream_loop "$loops" -i "$work/base.ts" -map 0 -c copy -f mpegts "$work/big.ts"
ffmpeg -hide_banner -loglevel error -y -stream_loop "$((loops / 4))" -i "$work/base.ts" -map 0 -c copy -f mpegts \
  "$work/quarter.ts"

# Runs a command; prints "seconds max_rss_kb".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  cat "$work/time.txt"
}

report() {
  local file=$1 label=$2
  local size mb
  size=$(stat -c %s "$file")
  mb=$(python3 -c "print($size / 1e6)")
  cat "$file" >/dev/null  # warm the page cache
  read -r t_cat rss_cat < <(measure sh -c "cat '$file' > /dev/null")
  read -r t_ff rss_ff < <(measure ffmpeg -nostdin -hide_banner -loglevel error -i "$file" -map 0 -c copy -f null -)
  rm -rf "$work/out"
  read -r t_on rss_on < <(measure "$trevant" -i "$file" -o "$work/out")
  read -r t_off rss_off < <(measure "$trevant" -i "$file")
  python3 - "$label" "$mb" "$t_cat" "$rss_cat" "$t_ff" "$rss_ff" "$t_on" "$rss_on" "$t_off" "$rss_off" <<'PY'
import sys
label = sys.argv[1]
mb, t_cat, r_cat, t_ff, r_ff, t_on, r_on, t_off, r_off = map(float, sys.argv[2:])
def rate(t):
    return mb / max(t, 0.01)
print(f"{label}: {mb:.1f} MB")
print(f"  cat > /dev/null          {rate(t_cat):9.1f} MB/s  max RSS {r_cat / 1024:7.1f} MB")
print(f"  ffmpeg -c copy -f null   {rate(t_ff):9.1f} MB/s  max RSS {r_ff / 1024:7.1f} MB")
print(f"  trevant -o (output on)   {rate(t_on):9.1f} MB/s  max RSS {r_on / 1024:7.1f} MB  ({t_ff / max(t_on, 0.01):.1f}x ffmpeg)")
print(f"  trevant (no output)      {rate(t_off):9.1f} MB/s  max RSS {r_off / 1024:7.1f} MB  ({t_ff / max(t_off, 0.01):.1f}x ffmpeg)")
PY
}

report "$work/quarter.ts" "quarter file"
report "$work/big.ts" "large file"
