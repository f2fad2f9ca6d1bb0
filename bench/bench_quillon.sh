#!/usr/bin/env bash
# Throughput of the validator on a large local file: builds a few hundred
# MB by looping a small ffmpeg-made MP4 (H.264 + E-AC-3), then reports MB/s
# of quillon with elementary-stream output on and off, next to
# `cat FILE > /dev/null` in the same run, and the peak memory of each run.
# Usage: bench/bench_quillon.sh [build folder] [loops]
set -euo pipefail
build=${1:-build}
loops=${2:-150}
quillon="$build/quillon/quillon"
work=$(mktemp -d /tmp/vlr_bench_quillon.XXXXXX)
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -c:v libx264 -preset ultrafast -b:v 4M -g 50 -c:a eac3 -b:a 192k "$work/base.mp4"
ffmpeg -hide_banner -loglevel error -y -stream_loop "$loops" -i "$work/base.mp4" -c copy "$work/big.mp4"
size=$(stat -c %s "$work/big.mp4")
mb=$(python3 -c "print($size / 1e6)")

# Runs a command, prints "seconds max_rss_kb".
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
elapsed = time.monotonic() - start
print(f"{elapsed:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

cat "$work/big.mp4" > /dev/null  # warm the page cache
read -r t_cat _ < <(measure sh -c "cat '$work/big.mp4' > /dev/null")
read -r t_out rss_out < <(measure "$quillon" --input "$work/big.mp4" --output-folder "$work/out")
read -r t_noout rss_noout < <(measure "$quillon" --input "$work/big.mp4" --output-folder "$work/out2" --disable-es-output)

python3 - "$mb" "$t_cat" "$t_out" "$rss_out" "$t_noout" "$rss_noout" <<'PY'
import sys
mb, t_cat, t_out, rss_out, t_noout, rss_noout = map(float, sys.argv[1:])
print(f"file: {mb:.1f} MB")
print(f"cat:                        {mb / t_cat:9.1f} MB/s")
print(f"quillon (output on):        {mb / t_out:9.1f} MB/s  ({t_cat / t_out:.3f} of cat)  max RSS {rss_out / 1024:.1f} MB")
print(f"quillon --disable-es-output:{mb / t_noout:9.1f} MB/s  ({t_cat / t_noout:.3f} of cat)  max RSS {rss_noout / 1024:.1f} MB")
PY
