#!/usr/bin/env bash
# Regenerates the Smooth Streaming presentation of the PIFF stream and
# validator tests, made by ffmpeg's smoothstreaming muxer from synthetic
# sources and kept with them as the oracles of the outputs:
#   source/v100k.mp4, source/v50k.mp4  H.264 64x48 at 10 fps, no B-frames,
#                                      a key frame every 0.5 s, 2 s
#   source/a.m4a                       AAC mono at 22050 Hz, 2 s
#   ss/                                Manifest and QualityLevels(...)/
#                                      Fragments(...) files of both videos
#                                      (two bit rates of one stream) and
#                                      the audio, copied, 0.5 s fragments
# The audio is encoded to ADTS first and copied from there, so its first
# packet (and every stream) starts at 0: the muxer's manifest lists the
# chunks by duration only, from 0.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf source ss
mkdir source
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
common=(-hide_banner -loglevel error -y)
for rate in 100k 50k; do
    ffmpeg "${common[@]}" -f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v libx264 -bf 0 -g 5 \
        -keyint_min 5 -sc_threshold 0 -b:v "$rate" -fflags +bitexact -flags:v +bitexact "source/v$rate.mp4"
done
ffmpeg "${common[@]}" -f lavfi -i sine=frequency=440:sample_rate=22050:duration=2 -c:a aac -b:a 24k -ac 1 \
    -flags:a +bitexact "$tmp/a.aac"
ffmpeg "${common[@]}" -i "$tmp/a.aac" -c copy -bsf:a aac_adtstoasc -fflags +bitexact source/a.m4a
ffmpeg "${common[@]}" -i source/v100k.mp4 -i source/v50k.mp4 -i source/a.m4a -map 0:v -map 1:v -map 2:a \
    -c copy -f smoothstreaming -min_frag_duration 500000 ss
# The fragment index files are not part of the presentation.
rm -f ss/QualityLevels*/FragmentInfo*
