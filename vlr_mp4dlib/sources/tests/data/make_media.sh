#!/usr/bin/env bash
# Regenerates the small real files used by the demux tests, made by ffmpeg
# from synthetic sources: H.264 video (160x90, 10 fps) and AAC audio.
set -euo pipefail
cd "$(dirname "$0")"
common=(-hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=10:duration=1
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1
        -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 32k -metadata title=velor)
ffmpeg "${common[@]}" plain.mp4
ffmpeg "${common[@]}" -movflags +frag_keyframe+empty_moov fragmented.mp4
