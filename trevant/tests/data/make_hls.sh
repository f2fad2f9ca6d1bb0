#!/bin/sh
# Makes the small HLS presentations the end-to-end tests of trevant read.
# Run from this folder: sh make_hls.sh (needs ffmpeg with libx264 and the
# native aac and eac3 encoders). The first four presentations are 2 s of a
# 96x64 test pattern at 10 frames/s with a sine tone, cut into 1 s MPEG-2 TS
# segments; the last two use 160x90 at 25 frames/s.
set -eu
cd "$(dirname "$0")"

common_in="-f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2"
video="-c:v libx264 -preset veryfast -profile:v main -g 10 -keyint_min 10 -sc_threshold 0 -b:v 40k -pix_fmt yuv420p"
hls="-f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod -hls_flags independent_segments"
quiet="-hide_banner -loglevel error -y -bitexact"

rm -rf h264_aac h264_eac3 h264_eac3_system_b master faults default
mkdir -p h264_aac h264_eac3 h264_eac3_system_b master faults default

# H.264 + AAC; its segments seg_000.ts, seg_001.ts double as a numbered
# series of TS files.
ffmpeg $quiet $common_in $video -c:a aac -b:a 32k -ac 2 $hls \
    -hls_segment_filename h264_aac/seg_%03d.ts h264_aac/index.m3u8

# H.264 + E-AC-3 with the ATSC stream type 0x87 (ffmpeg's default).
ffmpeg $quiet $common_in $video -c:a eac3 -b:a 96k -ac 2 $hls \
    -hls_segment_filename h264_eac3/seg_%03d.ts h264_eac3/index.m3u8

# H.264 + E-AC-3 in System B form: stream type 0x06 with the DVB
# enhanced_AC-3_descriptor.
ffmpeg $quiet $common_in $video -c:a eac3 -b:a 96k -ac 2 $hls \
    -hls_segment_options mpegts_flags=system_b \
    -hls_segment_filename h264_eac3_system_b/seg_%03d.ts h264_eac3_system_b/index.m3u8

# A master playlist with two variants (two video bit rates, each with its
# own AAC audio) made by -var_stream_map.
ffmpeg $quiet $common_in -map 0:v -map 0:v -map 1:a -map 1:a \
    -c:v libx264 -preset veryfast -profile:v main -g 10 -keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p \
    -b:v:0 40k -b:v:1 20k -c:a aac -b:a 32k -ac 2 $hls \
    -master_pl_name master.m3u8 -var_stream_map "v:0,a:0 v:1,a:1" \
    -hls_segment_filename master/out_%v_%03d.ts master/out_%v.m3u8

# A 2 s segment in the broadcast profile (PAT and PMT at every key frame,
# every 0.4 s; a PCR on every video frame, 40 ms apart): the clean segment
# that make_ts_faults.py damages one fault at a time.
ffmpeg $quiet -f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 \
    -c:v libx264 -preset veryfast -profile:v baseline -g 10 -keyint_min 10 -sc_threshold 0 -b:v 100k \
    -pix_fmt yuv420p -c:a aac -b:a 32k -ac 2 -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod \
    -hls_segment_options "pcr_period=20:mpegts_flags=pat_pmt_at_frames" \
    -hls_segment_filename faults/clean_%d.ts faults/clean.m3u8
mv faults/clean_0.ts faults/clean.ts
rm faults/clean.m3u8

# ffmpeg's HLS muxer with its defaults (2 s segments, a key frame every
# 2 s at 25 frames/s): SDT, PAT and PMT at the start of each segment, a PCR
# every other video frame.
ffmpeg $quiet -f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 \
    -c:v libx264 -g 50 -b:v 60k -pix_fmt yuv420p -c:a aac -b:a 32k -ac 2 -f hls -hls_playlist_type vod \
    default/index.m3u8
du -sh h264_aac h264_eac3 h264_eac3_system_b master faults default
