#!/bin/sh
# Regenerates the small AC-3 / E-AC-3 test streams with ffmpeg's encoders.
# Each stream is a few syncframes of a sine tone, written as a raw
# elementary stream. Run from this folder.
set -e
gen() {  # gen <out> <rate> <layout> <codec> <bitrate> <duration> <format>
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=$2:duration=$6" \
        -af "aformat=channel_layouts=$3" -c:a "$4" -b:a "$5" -f "$7" "$1"
}
gen ac3_stereo_48k_96k.ac3     48000 stereo ac3  96k  0.19 ac3
gen ac3_mono_32k_64k.ac3       32000 mono   ac3  64k  0.19 ac3
gen ac3_51_44k_192k.ac3        44100 5.1    ac3  192k 0.13 ac3
gen eac3_stereo_48k_96k.ec3    48000 stereo eac3 96k  0.19 eac3
gen eac3_51_48k_192k.ec3       48000 5.1    eac3 192k 0.13 eac3
gen eac3_mono_44k_64k.ec3      44100 mono   eac3 64k  0.19 eac3
