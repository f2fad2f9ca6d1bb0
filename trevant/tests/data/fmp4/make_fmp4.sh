#!/bin/sh
# Makes the small fragmented-MP4 HLS presentations the end-to-end tests of
# trevant read. Run from this folder: sh make_fmp4.sh (needs ffmpeg with
# libx264, libx265 and the native aac and eac3 encoders). Every presentation
# is 2 s of a 96x64 test pattern at 10 frames/s with a sine tone, cut into
# 1 s segments. The tests compare what trevant writes with what ffmpeg
# takes out of the same files (the init section and the segments joined).
set -eu
cd "$(dirname "$0")"

common_in="-f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2"
x264="-c:v libx264 -preset veryfast -profile:v main -g 10 -keyint_min 10 -sc_threshold 0 -b:v 40k -pix_fmt yuv420p"
x265="-c:v libx265 -preset veryfast -x265-params log-level=error:keyint=10:min-keyint=10:scenecut=0 -b:v 40k -pix_fmt yuv420p -tag:v hvc1"
hls="-f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod -hls_segment_type fmp4"
quiet="-hide_banner -loglevel error -y -bitexact"

rm -rf h264_aac h264_eac3 h265_aac single_file master
mkdir -p h264_aac h264_eac3 h265_aac single_file master

# H.264 + AAC in one fragmented-MP4 track pair: init.mp4, seg_000.m4s, ...
ffmpeg $quiet $common_in $x264 -c:a aac -b:a 32k -ac 2 $hls \
    -hls_fmp4_init_filename init.mp4 \
    -hls_segment_filename h264_aac/seg_%03d.m4s h264_aac/index.m3u8

# H.264 + E-AC-3.
ffmpeg $quiet $common_in $x264 -c:a eac3 -b:a 96k -ac 2 $hls \
    -hls_fmp4_init_filename init.mp4 \
    -hls_segment_filename h264_eac3/seg_%03d.m4s h264_eac3/index.m3u8

# HEVC ("hvc1") + AAC.
ffmpeg $quiet $common_in $x265 -c:a aac -b:a 32k -ac 2 $hls \
    -hls_fmp4_init_filename init.mp4 \
    -hls_segment_filename h265_aac/seg_%03d.m4s h265_aac/index.m3u8

# One file for the whole presentation: a ranged #EXT-X-MAP and
# #EXT-X-BYTERANGE segments.
ffmpeg $quiet $common_in $x264 -c:a aac -b:a 32k -ac 2 $hls -hls_flags single_file \
    single_file/index.m3u8

# A master playlist (with CODECS) over one H.264 + E-AC-3 variant.
ffmpeg $quiet $common_in $x264 -c:a eac3 -b:a 96k -ac 2 $hls \
    -master_pl_name master.m3u8 \
    -hls_fmp4_init_filename init.mp4 \
    -hls_segment_filename master/seg_%03d.m4s master/index.m3u8

du -sh h264_aac h264_eac3 h265_aac single_file master
