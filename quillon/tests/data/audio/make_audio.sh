#!/usr/bin/env bash
# Regenerates the audio test files: E-AC-3 (stereo and 5.1), AC-3 and AAC-LC
# tracks in MP4 made by ffmpeg from synthetic sources, and, as the oracle,
# the elementary streams ffmpeg itself extracts from them.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
tone=(-f lavfi -i sine=frequency=700:sample_rate=48000:duration=0.5)
ff "${tone[@]}" -c:a eac3 -b:a 96k -ac 2 eac3_20.mp4
ff "${tone[@]}" -c:a eac3 -b:a 192k -ac 6 eac3_51.mp4
ff "${tone[@]}" -c:a eac3 -b:a 96k -ac 2 -movflags +frag_keyframe+delay_moov -frag_duration 200000 eac3_frag.mp4
ff "${tone[@]}" -c:a ac3 -b:a 96k -ac 2 ac3.mp4
ff "${tone[@]}" -c:a aac -b:a 64k -ac 2 aac.mp4
ff "${tone[@]}" -c:a aac -b:a 64k -ac 2 -movflags +frag_keyframe+empty_moov -frag_duration 200000 aac_frag.mp4
for f in eac3_20 eac3_51 eac3_frag; do ff -i $f.mp4 -map 0:a -c copy -f eac3 $f.expected.ec3; done
ff -i ac3.mp4 -map 0:a -c copy -f ac3 ac3.expected.ac3
