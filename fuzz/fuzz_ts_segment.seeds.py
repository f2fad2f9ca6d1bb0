#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_ts_segment into corpus/ts_segment/: the
heads of the small ffmpeg-made segments of the demultiplexer tests, and
broken variants of them (sync lost, truncated packet, bad section and PES
lengths, PAT with many programs). Run from the fuzz folder."""
import os

SRC = os.path.join('..', 'trevant', 'tests', 'data', 'ts')
OUT = os.path.join('corpus', 'ts_segment')
P = 188


def head(name, packets):
    with open(os.path.join(SRC, name), 'rb') as f:
        return f.read(packets * P)


def put(name, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data)


def packets(data):
    return [bytearray(data[i:i + P]) for i in range(0, len(data), P)]


def find(pkts, pid, pusi=True):
    for i, p in enumerate(pkts):
        if ((p[1] & 0x1F) << 8 | p[2]) == pid and (not pusi or p[1] & 0x40):
            return i
    raise ValueError(pid)


os.makedirs(OUT, exist_ok=True)
aac = head('h264_aac.ts', 40)
eac3 = head('h264_eac3.ts', 40)
dvb = head('h264_eac3_system_b.ts', 40)
put('h264_aac_head.ts', aac)
put('h264_eac3_head.ts', eac3)
put('h264_eac3_system_b_head.ts', dvb)

pk = packets(aac)
# Sync lost after the PMT.
put('sync_lost.ts', b''.join(pk[:3]) + b'\0' * (2 * P) + b''.join(pk[3:10]))
# One damaged packet, then sync again.
bad = bytearray(pk[5]); bad[0] = 0x46
put('one_bad_packet.ts', b''.join(pk[:5]) + bytes(bad) + b''.join(pk[6:12]))
# Trailing partial packet.
put('partial_tail.ts', b''.join(pk[:8]) + bytes(pk[8][:100]))
# PMT section_length past the packet, pointer_field past the packet.
pmt = find(pk, 0x1000)
p = bytearray(pk[pmt]); p[6] = 0xB3; p[7] = 0xFF
put('pmt_section_length_long.ts', b''.join(pk[:pmt]) + bytes(p) + b''.join(pk[pmt + 1:12]))
p = bytearray(pk[pmt]); p[4] = 0xB7
put('pointer_past_packet.ts', b''.join(pk[:pmt]) + bytes(p) + b''.join(pk[pmt + 1:12]))
# ES_info_length past the section.
p = bytearray(pk[pmt]); p[4 + 1 + 12 + 3] = 0xF3
put('es_info_length_long.ts', b''.join(pk[:pmt]) + bytes(p) + b''.join(pk[pmt + 1:12]))
# PES header longer than its packet; PES_packet_length shorter than its header.
vid = find(pk, 0x100)
p = bytearray(pk[vid]); off = 4 + (1 + p[4] if p[3] & 0x20 else 0); p[off + 8] = 0xF0
put('pes_header_long.ts', b''.join(pk[:vid]) + bytes(p) + b''.join(pk[vid + 1:20]))
aud = find(pk, 0x101)
p = bytearray(pk[aud]); off = 4 + (1 + p[4] if p[3] & 0x20 else 0); p[off + 4] = 0; p[off + 5] = 4
put('pes_length_short.ts', b''.join(pk[:aud]) + bytes(p) + b''.join(pk[aud + 1:20]))
# Adaptation field longer than the packet.
p = bytearray(pk[vid]); p[3] = (p[3] & 0x0F) | 0x30; p[4] = 0xC0
put('adaptation_long.ts', b''.join(pk[:vid]) + bytes(p) + b''.join(pk[vid + 1:20]))
# An empty file and a file of random-looking bytes.
put('empty.ts', b'')
put('noise.ts', bytes((i * 73 + 11) & 0xFF for i in range(3 * P)))
