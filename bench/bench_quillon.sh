#!/usr/bin/env bash
# Throughput of the validator on a large local file next to ffmpeg copying
# the same streams and `cat`, measured in one run so that all commands see
# the same machine load. Builds the file by looping a small ffmpeg-made MP4
# (H.264 + E-AC-3), runs every command `rounds` times in turn and prints the
# medians of wall time, CPU time and peak memory, the throughput, and the
# ratios quillon/ffmpeg of wall time with elementary-stream output off and on.
# Usage: bench/bench_quillon.sh [build folder] [loops] [rounds]
set -euo pipefail
build=${1:-build}
loops=${2:-760}
rounds=${3:-3}
quillon="$build/quillon/quillon"
[ -x "$quillon" ] || { echo "no quillon at $quillon" >&2; exit 1; }
work=$(mktemp -d /tmp/vlr_bench_quillon.XXXXXX)
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25:duration=6 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 \
  -c:v libx264 -preset ultrafast -b:v 500k -g 50 -c:a eac3 -b:a 192k "$work/base.mp4"
ffmpeg -hide_banner -loglevel error -y -stream_loop "$loops" -i "$work/base.mp4" -c copy "$work/big.mp4"
big="$work/big.mp4"
mkdir -p "$work/q_out" "$work/q_noout" "$work/f_out"

cat "$big" > /dev/null  # warm the page cache

python3 - "$big" "$rounds" "$quillon" "$work" <<'PY'
import os, statistics, subprocess, sys

big, rounds, quillon, work = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
mb = os.path.getsize(big) / 1e6
commands = [
    ("cat", ["sh", "-c", f"cat '{big}' > /dev/null"]),
    ("quillon --disable-es-output",
     [quillon, "--input", big, "--output-folder", f"{work}/q_noout/", "--disable-es-output"]),
    ("ffmpeg -c copy -f null", ["ffmpeg", "-nostdin", "-y", "-i", big, "-map", "0", "-c", "copy", "-f", "null", "-"]),
    ("quillon (output on)", [quillon, "--input", big, "--output-folder", f"{work}/q_out/"]),
    ("ffmpeg -c copy h264 + eac3",
     ["ffmpeg", "-nostdin", "-y", "-i", big, "-map", "0:v", "-c", "copy", "-f", "h264", f"{work}/f_out/v.h264",
      "-map", "0:a", "-c", "copy", "-f", "eac3", f"{work}/f_out/a.ec3"]),
]

# Wall time, CPU time and peak RSS of one command, from GNU time (which
# starts it from a small process, so the peak is the command's own).
def run(argv):
    out = f"{work}/time.txt"
    subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(out) as f:
        wall, user, sys_, rss = f.read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss) / 1024.0

results = {name: [] for name, _ in commands}
for _ in range(rounds):
    for name, argv in commands:
        results[name].append(run(argv))

def med(name, i):
    return statistics.median(r[i] for r in results[name])

print(f"file: {mb:.1f} MB, {rounds} rounds (medians), load average {os.getloadavg()[0]:.2f}")
print(f"{'command':30} {'wall s':>8} {'cpu s':>8} {'MB/s':>9} {'peak RSS MiB':>13}")
for name, _ in commands:
    w, c, r = med(name, 0), med(name, 1), med(name, 2)
    print(f"{name:30} {w:8.3f} {c:8.3f} {mb / w:9.1f} {r:13.1f}")

# Ratios per round (both commands of a row ran back to back), then the
# median; the CPU-time ratio is the steadier one on a loaded machine.
def ratio(a, b, i):
    return statistics.median(x[i] / y[i] for x, y in zip(results[a], results[b]))

for label, q, f in (("output off", "quillon --disable-es-output", "ffmpeg -c copy -f null"),
                    ("output on ", "quillon (output on)", "ffmpeg -c copy h264 + eac3")):
    print(f"ratio quillon/ffmpeg, {label}: wall {ratio(q, f, 0):.3f}  cpu {ratio(q, f, 1):.3f}")
PY
