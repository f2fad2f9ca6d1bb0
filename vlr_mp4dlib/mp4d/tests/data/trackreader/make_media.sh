#!/bin/sh
# Regenerates the small media of the track reader cross-check and the
# packet lists that ffprobe reports for them. Needs ffmpeg and ffprobe;
# the tests themselves only read the committed results.
set -e
cd "$(dirname "$0")"
V="testsrc=size=64x48:rate=25"
A="sine=frequency=440:sample_rate=8000"
X264="-c:v libx264 -preset veryfast -bf 2 -g 10 -keyint_min 10 -sc_threshold 0 -b:v 40k"
AAC="-c:a aac -b:a 16k -ac 1"
COMMON="-hide_banner -loglevel error -y"
OUT="-map_metadata -1 -fflags +bitexact"

# Plain file, two tracks: H.264 with B-frames ("ctts", an edit list for the
# composition delay) and AAC (an edit list skipping the encoder priming).
ffmpeg $COMMON -f lavfi -i "$V" -f lavfi -i "$A" -t 1.2 $X264 $AAC $OUT plain_av.mp4

# Plain video whose presentation starts 0.5 s late: an empty edit first.
ffmpeg $COMMON -f lavfi -i "$V" -t 0.8 $X264 -output_ts_offset 0.5 $OUT plain_offset.mp4

# Fragmented, both tracks, samples of the tracks interleaved inside each
# "mdat": several "trun" per "traf".
ffmpeg $COMMON -f lavfi -i "$V" -f lavfi -i "$A" -t 1.6 $X264 $AAC \
    -movflags +frag_keyframe+empty_moov+default_base_moof -frag_interleave 2 $OUT frag_interleaved.mp4

# Fragmented, video only, one sample per "moof".
ffmpeg $COMMON -f lavfi -i "$V" -t 0.6 $X264 -movflags +frag_every_frame+empty_moov $OUT frag_every_frame.mp4

for f in plain_av plain_offset frag_interleaved frag_every_frame; do
    ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,pos,flags -of csv=p=0 \
        "$f.mp4" > "$f.packets.csv"
done
