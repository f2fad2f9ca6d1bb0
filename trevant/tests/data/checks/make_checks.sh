#!/bin/sh
# Makes the raw E-AC-3 streams the descriptor and payload check tests cut
# their frames from. Run from this folder: sh make_checks.sh (needs ffmpeg
# with the native eac3 encoder). 0.2 s of a sine tone each, 48 kHz.
set -eu
cd "$(dirname "$0")"
quiet="-hide_banner -loglevel error -y -bitexact"
# Stereo (acmod 2), bsmod 0.
ffmpeg $quiet -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.2 -c:a eac3 -b:a 96k -ac 2 -f eac3 stereo.ec3
# 5.1 (acmod 7, LFE on).
ffmpeg $quiet -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.2 -ac 6 -c:a eac3 -b:a 384k -f eac3 surround.ec3
ls -l stereo.ec3 surround.ec3
