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

# Runs a command three times (the machine may be shared: the best run
# counts); prints "seconds cpu_seconds max_rss_kb" of the fastest run.
measure() {
  local best=""
  for _ in 1 2 3; do
    rm -rf "$work/out"
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    best=$(python3 - "$best" $(cat "$work/time.txt") <<'PY'
import sys
best = sys.argv[1].split()
e, u, s, m = map(float, sys.argv[2:6])
if not best or e < float(best[0]):
    best = [f"{e:.2f}", f"{u + s:.2f}", f"{m:.0f}"]
print(" ".join(best))
PY
)
  done
  echo "$best"
}

report() {
  local file=$1 label=$2
  local size mb
  size=$(stat -c %s "$file")
  mb=$(python3 -c "print($size / 1e6)")
  cat "$file" >/dev/null  # warm the page cache
  read -r t_cat c_cat rss_cat < <(measure sh -c "cat '$file' > /dev/null")
  read -r t_ff c_ff rss_ff < <(measure ffmpeg -nostdin -hide_banner -loglevel error -i "$file" -map 0 -c copy -f null -)
  read -r t_on c_on rss_on < <(measure "$trevant" -i "$file" -o "$work/out")
  read -r t_off c_off rss_off < <(measure "$trevant" -i "$file")
  python3 - "$label" "$mb" "$t_cat" "$c_cat" "$rss_cat" "$t_ff" "$c_ff" "$rss_ff" "$t_on" "$c_on" "$rss_on" \
    "$t_off" "$c_off" "$rss_off" <<'PY'
import sys
label = sys.argv[1]
v = list(map(float, sys.argv[2:]))
mb = v[0]
rows = [("cat > /dev/null", v[1:4]), ("ffmpeg -c copy -f null", v[4:7]),
        ("trevant -o (output on)", v[7:10]), ("trevant (no output)", v[10:13])]
t_ff = v[4]
print(f"{label}: {mb:.1f} MB (best of 3 runs; CPU = user + system seconds)")
for name, (t, cpu, rss) in rows:
    line = f"  {name:24s} {mb / max(t, 0.01):8.1f} MB/s  {t:6.2f} s  CPU {cpu:5.2f} s  max RSS {rss / 1024:6.1f} MB"
    if name.startswith("trevant"):
        line += f"  ({t_ff / max(t, 0.01):.1f}x ffmpeg)"
    print(line)
PY
}

report "$work/quarter.ts" "quarter file"
report "$work/big.ts" "large file"
