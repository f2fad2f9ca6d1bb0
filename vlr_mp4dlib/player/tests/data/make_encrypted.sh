#!/usr/bin/env bash
# Regenerates the decryption oracle: a clear H.264 + AAC file made by ffmpeg
# from synthetic sources, and the same samples remuxed with Common
# Encryption (cenc-aes-ctr; ffmpeg encrypts video by subsamples). ffmpeg
# writes no sample auxiliary information into fragments, so its fragmented
# encrypted output cannot serve as an oracle (ffmpeg cannot read it back).
set -euo pipefail
cd "$(dirname "$0")"
KEY=00112233445566778899aabbccddeeff
KID=0123456789abcdef0123456789abcdef
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=96x64:rate=10:duration=1 \
  -f lavfi -i sine=frequency=500:sample_rate=16000:duration=1 \
  -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 24k clear.mp4
ffmpeg -hide_banner -loglevel error -y -i clear.mp4 -map 0 -c copy \
  -encryption_scheme cenc-aes-ctr -encryption_key $KEY -encryption_kid $KID cenc.mp4
