#!/bin/sh
# Makes the small transport streams the demultiplexer tests read, from
# ffmpeg's own test sources (1 s of 160x90 H.264 video, 48 kHz audio).
#   h264_aac.ts           H.264 + AAC (stream_type 0x0F)
#   h264_eac3_system_b.ts H.264 + E-AC-3 as DVB private data (0x06 + 0x7A)
#   h264_eac3.ts          H.264 + E-AC-3 with the default stream_type 0x87
# Run from this folder: sh make_ts.sh
set -e
src="-f lavfi -i testsrc=size=160x90:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1"
video="-c:v libx264 -preset veryfast -profile:v baseline -g 25 -b:v 150k -pix_fmt yuv420p"
common="-y -hide_banner -loglevel error"
out="-map 0:v -map 1:a -bitexact"
ffmpeg $common $src $out $video -c:a aac -b:a 64k -ac 2 -f mpegts h264_aac.ts
ffmpeg $common $src $out $video -c:a eac3 -b:a 96k -ac 2 -mpegts_flags system_b -f mpegts h264_eac3_system_b.ts
ffmpeg $common $src $out $video -c:a eac3 -b:a 96k -ac 2 -f mpegts h264_eac3.ts
