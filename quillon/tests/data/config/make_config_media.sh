#!/bin/sh
# Regenerates the small ffmpeg-made streams of the configuration-record
# tests: H.264 (libx264, High and High 10), HEVC (libx265) and AAC-LC in
# mono, stereo and 5.1 (ffmpeg's native encoder), each a fraction of a
# second long.
set -e
cd "$(dirname "$0")"
FF="ffmpeg -hide_banner -loglevel error -y"
VSRC="-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2"
ASRC="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1"

$FF $VSRC -c:v libx264 -preset veryfast -pix_fmt yuv420p -bitexact -map_metadata -1 h264_high.mp4
$FF $VSRC -c:v libx264 -preset veryfast -pix_fmt yuv420p10le -bitexact -map_metadata -1 h264_high10.mp4
$FF $VSRC -c:v libx265 -preset veryfast -pix_fmt yuv420p -x265-params log-level=error -tag:v hvc1 -bitexact \
    -map_metadata -1 hevc_main.mp4
$FF $ASRC -c:a aac -ac 1 -b:a 32k -bitexact -map_metadata -1 aac_mono.mp4
$FF $ASRC -c:a aac -ac 2 -b:a 48k -bitexact -map_metadata -1 aac_stereo.mp4
$FF $ASRC -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac -b:a 96k -bitexact -map_metadata -1 \
    aac_51.mp4
# 44.1 kHz stereo, for the sampling frequency index.
$FF -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.1 -c:a aac -ac 2 -b:a 48k -bitexact \
    -map_metadata -1 aac_stereo_44100.mp4
