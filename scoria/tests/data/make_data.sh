#!/usr/bin/env bash
# Regenerates the small real files the golden dump tests read, made by
# ffmpeg from synthetic sources: half a second of H.264 test pattern with
# an E-AC-3 tone as a plain file, and with an AAC tone as a fragmented file.
set -euo pipefail
cd "$(dirname "$0")"
common=(-hide_banner -loglevel error -y -bitexact
  -f lavfi -i testsrc=size=64x64:rate=10:duration=0.5
  -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.5
  -c:v libx264 -preset veryfast -crf 40 -g 5 -pix_fmt yuv420p -x264-params threads=1)
ffmpeg "${common[@]}" -c:a eac3 -b:a 96k small_eac3.mp4
ffmpeg "${common[@]}" -c:a aac -b:a 32k -movflags +frag_keyframe+empty_moov+default_base_moof small_frag.mp4
