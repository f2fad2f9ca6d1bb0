#!/usr/bin/env bash
# Regenerates the presentations of the DASH stream and validator tests, made
# by ffmpeg from synthetic sources:
#   segment_base/video.mp4  H.264 64x48, fragmented every 0.5 s behind one
#                           global "sidx" (the tests write the MPD that
#                           addresses it by SegmentBase indexRange)
#   ec3/                    E-AC-3 stereo, 1 s in 0.5 s segments, by the
#                           dash muxer (SegmentTemplate + SegmentTimeline)
set -euo pipefail
cd "$(dirname "$0")"
rm -rf segment_base ec3
mkdir segment_base ec3
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v libx264 -g 5 \
    -movflags +frag_keyframe+empty_moov+default_base_moof+global_sidx -frag_duration 500000 segment_base/video.mp4
ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 \
    -c:a eac3 -b:a 96k -f dash -seg_duration 0.5 -use_template 1 -use_timeline 1 ec3/manifest.mpd
