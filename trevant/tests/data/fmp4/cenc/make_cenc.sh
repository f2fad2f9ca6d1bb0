#!/usr/bin/env bash
# Regenerates the clear fragmented-MP4 HLS presentation (H.264 + AAC from
# ffmpeg's synthetic sources) and its copy encrypted with Common Encryption
# "cenc" by ffmpeg (make_cenc.py moves ffmpeg's ciphertext into the
# fragments). Key ID 0123456789abcdef0123456789abcdef, key
# 00112233445566778899aabbccddeeff.
set -euo pipefail
cd "$(dirname "$0")"
KEY=00112233445566778899aabbccddeeff
KID=0123456789abcdef0123456789abcdef
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=96x64:rate=10:duration=2 \
  -f lavfi -i sine=frequency=500:sample_rate=16000:duration=2 \
  -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 24k "$work/clear.mp4"
ffmpeg -hide_banner -loglevel error -y -i "$work/clear.mp4" -map 0 -c copy \
  -encryption_scheme cenc-aes-ctr -encryption_key $KEY -encryption_kid $KID "$work/cenc.mp4"
rm -rf clear encrypted
mkdir clear
ffmpeg -hide_banner -loglevel error -y -i "$work/clear.mp4" -map 0 -c copy -f hls -hls_segment_type fmp4 \
  -hls_time 1 -hls_playlist_type vod -hls_segment_filename clear/index%d.m4s clear/index.m3u8
python3 make_cenc.py "$work/cenc.mp4" clear encrypted
