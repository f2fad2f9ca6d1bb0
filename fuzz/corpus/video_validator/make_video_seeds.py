#!/usr/bin/env python3
# Writes the seed inputs of fuzz_video_validator (layout described in the
# target's source): valid configuration records with a few samples each.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))

def u8(v): return struct.pack('>B', v)
def u16(v): return struct.pack('>H', v)
def u32(v): return struct.pack('>I', v)

SPS = bytes.fromhex('6764000bacd9428db011000003000100000300320f142996')  # libx264 160x96 25 fps
PPS = bytes.fromhex('68ebe3cb22c0')
VPS = bytes.fromhex('40010c01ffff01600000030090000003000003005d95980900')
HSPS = bytes.fromhex('420101016000000300900000030000030059a01402000c3ffe5996')
HPPS = bytes.fromhex('4401c172b46240')

def avcc(sps, pps, lsm1=3):
    b = u8(1) + SPS[1:4] + u8(0xFC | lsm1) + u8(0xE0 | len(sps))
    for s in sps: b += u16(len(s)) + s
    b += u8(len(pps))
    for p in pps: b += u16(len(p)) + p
    return b

def hvcc(vps, sps, pps, lsm1=3):
    b = u8(1) + u8(1) + u32(0x60000000) + u8(0x90) + bytes(5) + u8(93) + u16(0xF000) + u8(0xFC) + u8(0xFD) \
        + u8(0xF8) + u8(0xF8) + u16(0) + u8(0x0C | lsm1)
    arrays = [(32, vps), (33, sps), (34, pps)]
    b += u8(len(arrays))
    for t, lst in arrays:
        b += u8(0x80 | t) + u16(len(lst))
        for n in lst: b += u16(len(n)) + n
    return b

def lumo(major, minor, profile, level, rpu, el, bl, compat):
    v = (profile << 13) | (level << 7) | (rpu << 6) | (el << 5) | (bl << 4) | compat
    return u8(major) + u8(minor) + (v << 4).to_bytes(3, 'big') + bytes(19)

def entry(dsi, hdr=b'', w=1920, h=1080):
    return u16(len(dsi)) + dsi + u8(len(hdr)) + hdr + u16(w) + u16(h)

def sample(units, sdi=1, ls=4):
    p = b''.join(len(u).to_bytes(ls, 'big') + u for u in units)
    return u8(sdi) + u16(len(p)) + p

def mode(sink, hdr=0, el=0, piff=0, name=0):
    return u8(sink | hdr << 2 | el << 3 | piff << 4 | name << 5)

NAMES = ['avc1', 'avc3', 'lmav', 'hev1', 'hvc1', 'lmhe', 'avc2', 'xxxx']
idr = bytes([0x65, 0x88, 0x84, 0x00])
el_unit = bytes([0x7E, 0x01]) + SPS + bytes([0x7E, 0x01, 0x68, 0xCE])

seeds = {
    'avc_plain': mode(0) + u8(0) + entry(avcc([SPS], [PPS])) + sample([bytes([0x09, 0xF0]), idr]) +
                 sample([bytes([0x41, 0x9A, 0x00])]),
    'avc_two_entries_len2': mode(0) + u8(1) + entry(avcc([SPS, SPS], [PPS], 1)) + entry(avcc([SPS], [PPS, PPS])) +
                            sample([idr], 1, 2) + sample([idr], 2),
    'avc_hdr_dual_layer': mode(0, 1, 1, 0, 0) + u8(0) + entry(avcc([SPS], [PPS]), lumo(1, 0, 1, 1, 1, 1, 1, 0), 160, 96) +
                          sample([idr, bytes([0x7C, 0x01, 0x02]), el_unit]),
    'avc_hdr_profile9': mode(0, 1, 0, 0, 0) + u8(0) + entry(avcc([SPS], [PPS]), lumo(1, 0, 9, 5, 1, 0, 1, 2)) +
                        sample([idr, bytes([0x7C, 0x01])]),
    'lmav_el': mode(3, 1, 0, 0, 2) + u8(0) + entry(avcc([SPS], [PPS]), lumo(1, 0, 1, 3, 1, 0, 0, 0)) +
               sample([el_unit]),
    'avc_piff': mode(0, 0, 0, 1) + u8(0) + entry(u32(1) + SPS + u32(1) + PPS) + sample([idr]),
    'hevc_plain': mode(1) + u8(0) + entry(hvcc([VPS], [HSPS], [HPPS])) +
                  sample([bytes([0x46, 0x01, 0x10]), bytes([0x26, 0x01, 0xAF, 0x00])]) +
                  sample([bytes([0x02, 0x01, 0xD0])]) + sample([bytes([0x2A, 0x01, 0xAF])]),
    'hevc_hdr_profile8': mode(1, 1, 0, 0, 3) + u8(0) + entry(hvcc([VPS], [HSPS], [HPPS]), lumo(1, 0, 8, 1, 1, 0, 1, 1)) +
                         sample([bytes([0x26, 0x01, 0xAF]), bytes([0x7C, 0x01, 0x19])]),
    'hevc_piff': mode(1, 0, 0, 1) + u8(0) + entry(u32(1) + VPS + u32(1) + HSPS + u32(1) + HPPS) +
                 sample([bytes([0x26, 0x01, 0xAF])]),
    'el_lmhe': mode(2, 1, 0, 0, 5) + u8(0) + entry(hvcc([VPS], [HSPS], [HPPS]), lumo(1, 0, 4, 3, 1, 1, 0, 0)) +
               sample([bytes([0x7E, 0x01, 0x26]), bytes([0x7C, 0x01, 0x19])]),
}
for name, data in seeds.items():
    with open(os.path.join(here, name + '.bin'), 'wb') as f:
        f.write(data)
