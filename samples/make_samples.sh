#!/usr/bin/env bash
# Regenerates the bundled sample used by `make demo`: two seconds of H.264
# test pattern and an AAC tone, made by ffmpeg from synthetic sources.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=320x180:rate=25:duration=2 \
  -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 \
  -c:v libx264 -preset veryfast -crf 35 -g 25 -pix_fmt yuv420p \
  -c:a aac -b:a 48k -metadata title="Velor demo" -movflags +faststart demo.mp4
