#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_packed_audio into corpus/packed_audio/:
packed E-AC-3, AC-3, AC-4 and ADTS segments behind the ID3 timestamp tag,
and broken variants (no tag, tag size past the end, frames cut short, the
AC-4 size escape at the end). The first byte of each seed is the mode byte
of the target. Run from the fuzz folder."""
import os
import struct

CHECKS = os.path.join('..', 'trevant', 'tests', 'data', 'checks')
OUT = os.path.join('corpus', 'packed_audio')
OWNER = b'com.apple.streaming.transportStreamTimestamp\0'


def synchsafe(v):
    return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])


def tag(pts, size=None):
    body = OWNER + struct.pack('>Q', pts)
    frame = b'PRIV' + synchsafe(len(body)) + b'\0\0' + body
    return b'ID3\x04\0\0' + synchsafe(len(frame) if size is None else size) + frame


def put(name, mode, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(bytes([mode]) + data)


os.makedirs(OUT, exist_ok=True)
with open(os.path.join(CHECKS, 'stereo.ec3'), 'rb') as f:
    eac3 = f.read(384 * 3)
# An AC-4 frame without CRC: sync word, size, a short TOC-like body.
ac4 = b'\xAC\x40\x00\x10' + bytes([0x80, 0x04, 0x08, 0x10]) + bytes(12)
ac3 = b'\x0B\x77\x12\x34\x14\x40' + bytes(120)
adts = b'\xFF\xF1\x50\x80\x10\x1F\xFC' + bytes(120)

put('eac3.bin', 7, tag(900000) + eac3)
put('eac3_no_expectations.bin', 0, tag(900000) + eac3)
put('eac3_cut.bin', 7, tag(0) + eac3[:500])
put('ac4.bin', 3, tag(0) + ac4 * 3)
put('ac4_escape_at_end.bin', 3, tag(0) + b'\xAC\x40\xFF\xFF\x00')
put('ac3.bin', 1, tag(0) + ac3)
put('adts.bin', 1, tag(0) + adts)
put('no_tag.bin', 1, eac3)
put('tag_past_end.bin', 1, tag(0, 100000) + eac3[:100])
