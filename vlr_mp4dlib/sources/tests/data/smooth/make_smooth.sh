#!/usr/bin/env bash
# Regenerates the Smooth Streaming media of the mock server tests, made by
# ffmpeg's ismv muxer from synthetic sources: H.264 64x48 at 10 fps with a
# key frame every second, AAC mono at 22050 Hz, 4 s, so each track has four
# fragments of 1 s (track 1 video, track 2 audio) and an "mfra" at the end;
# and E-AC-3 stereo at 96 kbit/s alone, 2 s in four fragments of about
# 0.5 s (the ismv muxer needs delay_moov to write the "dec3" box).
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc=size=64x48:rate=10:duration=4 \
    -f lavfi -i sine=frequency=440:sample_rate=22050:duration=4 \
    -c:v libx264 -g 10 -keyint_min 10 -sc_threshold 0 -c:a aac -b:a 24k -ac 1 \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -f ismv av.ismv
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
    -c:a eac3 -b:a 96k -ac 2 -fflags +bitexact -flags:a +bitexact \
    -movflags +delay_moov -frag_duration 500000 -f ismv ec3.ismv
