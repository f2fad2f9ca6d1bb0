#!/usr/bin/env bash
# Regenerates the seed corpus of fuzz_file_stream: small real files made by
# ffmpeg from synthetic sources, plus hand-built files that reach the
# metadata, index and protection boxes (make_box_seeds.py).
set -euo pipefail
cd "$(dirname "$0")/file_stream"
common=(-hide_banner -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=10:duration=0.3
        -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.3
        -c:v libx264 -preset ultrafast -g 2 -c:a aac -b:a 16k)
ffmpeg "${common[@]}" plain.mp4
ffmpeg "${common[@]}" -movflags +frag_keyframe+empty_moov fragmented_mfra.mp4
ffmpeg "${common[@]}" -movflags +frag_keyframe+empty_moov+global_sidx+skip_trailer fragmented_sidx.mp4
python3 ../make_box_seeds.py .
