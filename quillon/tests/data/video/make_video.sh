#!/bin/sh
# Regenerates the small synthetic video files used by the video validator
# tests (ffmpeg with libx264 and libx265, synthetic test pattern sources).
set -e
cd "$(dirname "$0")"
FF="ffmpeg -hide_banner -loglevel error -y"
SRC="-f lavfi -i testsrc2=size=160x96:rate=25:duration=0.8"
X264="-c:v libx264 -preset veryfast -crf 34 -g 6 -keyint_min 6 -bf 2 -pix_fmt yuv420p"
X265="-c:v libx265 -preset veryfast -crf 34 -pix_fmt yuv420p"
X265P="keyint=6:min-keyint=6:open-gop=0:bframes=2:radl=2:log-level=error"

# AVC, progressive file.
$FF $SRC $X264 -bitexact avc1_plain.mp4
# AVC with access unit delimiters, fragmented per key frame (tfdt present).
$FF $SRC $X264 -x264-params aud=1 -movflags frag_keyframe+empty_moov+default_base_moof -bitexact avc1_frag_aud.mp4
# AVC fragmented without tfdt (Smooth Streaming muxer, which signals times in uuid boxes).
$FF $SRC $X264 -f ismv -bitexact avc1_frag_notfdt.ismv
# HEVC "hvc1" progressive, IDR_W_RADL key frames.
$FF $SRC $X265 -x265-params $X265P -tag:v hvc1 -bitexact hvc1_plain.mp4
# HEVC "hev1" with access unit delimiters, fragmented.
$FF $SRC $X265 -x265-params $X265P:aud=1 -tag:v hev1 -movflags frag_keyframe+empty_moov+default_base_moof \
    -bitexact hev1_frag_aud.mp4
# HEVC "hvc1" with open GOPs (CRA key frames), fragmented.
$FF $SRC $X265 -x265-params keyint=6:min-keyint=6:open-gop=1:log-level=error -tag:v hvc1 \
    -movflags frag_keyframe+empty_moov -bitexact hvc1_frag_cra.mp4
# HDR-video signalling added to small streams that carry no HDR metadata units:
# "avc1" + profile 9 (compatibility id 2), "hev1" + profile 8 (compatibility id 1),
# "hvc1" + profile 8.
$FF $SRC $X265 -x265-params $X265P -tag:v hev1 -bitexact hev1_plain.tmp.mp4
./add_lumo_box.py avc1_plain.mp4 avc1_lumo_p9.mp4 1 0 9 1 1 0 1 2
./add_lumo_box.py hev1_plain.tmp.mp4 hev1_lumo_p8.mp4 1 0 8 1 1 0 1 1
./add_lumo_box.py hvc1_plain.mp4 hvc1_lumo_p8.mp4 1 0 8 1 1 0 1 1
rm -f hev1_plain.tmp.mp4
