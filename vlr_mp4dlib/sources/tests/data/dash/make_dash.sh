#!/usr/bin/env bash
# Regenerates the small DASH presentations of the MPD reader tests, made by
# ffmpeg's dash muxer from synthetic sources (H.264 64x48 at 10 fps, AAC
# mono), 2 s cut into 0.5 s segments:
#   timeline/     SegmentTemplate + SegmentTimeline, media $Number%05d$
#   time/         SegmentTemplate + SegmentTimeline, media named by $Time$
#   number/       SegmentTemplate with a constant duration, no timeline
#   list/         SegmentList of SegmentURL media files
#   single_file/  one file per stream, SegmentList of byte ranges
set -euo pipefail
cd "$(dirname "$0")"
video=(-f lavfi -i testsrc=size=64x48:rate=10:duration=2)
audio=(-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2)
codecs=(-c:v libx264 -g 5 -c:a aac -b:a 24k -ac 1)
dash=(-hide_banner -loglevel error -y -f dash -seg_duration 0.5)

rm -rf timeline time number list single_file
mkdir timeline time number list single_file
ffmpeg "${video[@]}" "${audio[@]}" "${codecs[@]}" "${dash[@]}" -use_template 1 -use_timeline 1 \
    timeline/manifest.mpd
ffmpeg "${video[@]}" "${codecs[@]}" "${dash[@]}" -use_template 1 -use_timeline 1 \
    -media_seg_name 'seg-$RepresentationID$-$Time$.m4s' time/manifest.mpd
ffmpeg "${video[@]}" "${codecs[@]}" "${dash[@]}" -use_template 1 -use_timeline 0 number/manifest.mpd
ffmpeg "${video[@]}" "${codecs[@]}" "${dash[@]}" -use_template 0 -use_timeline 0 list/manifest.mpd
ffmpeg "${video[@]}" "${audio[@]}" "${codecs[@]}" "${dash[@]}" -single_file 1 single_file/manifest.mpd
