#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_fmp4_segment into corpus/fmp4_segment/:
the ffmpeg-made presentations of the HLS validator tests (init section and
segments joined into one file), and small files built box by box for the
parts ffmpeg does not make: HDR-video AVC with an enhancement-layer SPS,
HEVC with HDR-video units, E-AC-3 with object audio signalling, AC-4, plain
sample tables, protected and text entries, metadata boxes and 64-bit box
sizes; the "cenc" presentation, a "cbcs" fragment with its sample
encryption boxes, and event messages (emsg) of both versions. Run from the
fuzz folder."""
import os
import struct

SRC = os.path.join('..', 'trevant', 'tests', 'data', 'fmp4')
OUT = os.path.join('corpus', 'fmp4_segment')


def put(name, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data)


def u8(v): return struct.pack('>B', v & 0xFF)
def u16(v): return struct.pack('>H', v & 0xFFFF)
def u24(v): return struct.pack('>I', v & 0xFFFFFF)[1:]
def u32(v): return struct.pack('>I', v & 0xFFFFFFFF)
def u64(v): return struct.pack('>Q', v)
def full(version, flags): return u32((version << 24) | flags)


def box(kind, *parts):
    payload = b''.join(parts)
    return u32(len(payload) + 8) + kind.encode('latin-1') + payload


def box64(kind, *parts):
    payload = b''.join(parts)
    return u32(1) + kind.encode('latin-1') + u64(len(payload) + 16) + payload


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)
        return self

    def ue(self, value):
        code = value + 1
        n = code.bit_length() - 1
        return self.put(0, n).put(code, n + 1)

    def bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def sps_rbsp(width, height, fps):
    b = Bits().put(66, 8).put(0xC0, 8).put(40, 8).ue(0).ue(0).ue(2).ue(1).put(0, 1)
    b.ue((width + 15) // 16 - 1).ue((height + 15) // 16 - 1).put(1, 1).put(1, 1)
    crop_bottom = ((height + 15) // 16 * 16 - height) // 2
    if crop_bottom:
        b.put(1, 1).ue(0).ue(0).ue(0).ue(crop_bottom)
    else:
        b.put(0, 1)
    b.put(1, 1).put(0, 4).put(1, 1).put(1000, 32).put(fps * 2000, 32).put(1, 1).put(0, 4).put(1, 1)
    return b.bytes()


def escape(rbsp):
    out = bytearray()
    zeros = 0
    for v in rbsp:
        if zeros >= 2 and v <= 3:
            out.append(3)
            zeros = 0
        out.append(v)
        zeros = zeros + 1 if v == 0 else 0
    return bytes(out)


def audio_entry(kind, channels, rate, *kids):
    return box(kind, bytes(6), u16(1), bytes(8), u16(channels), u16(16), u32(0), u32(rate << 16), *kids)


def video_entry(kind, w, h, *kids):
    return box(kind, bytes(6), u16(1), bytes(16), u16(w), u16(h), bytes(50), *kids)


def avcc(sps, pps):
    out = u8(1) + u8(100) + u8(0) + u8(30) + u8(0xFF) + u8(0xE0 | len(sps))
    for s in sps:
        out += u16(len(s)) + s
    out += u8(len(pps))
    for p in pps:
        out += u16(len(p)) + p
    return out


def hvcc(vps, sps, pps):
    out = u8(1) + u8(1) + u32(0x60000000) + u8(0x90) + bytes(5) + u8(93) + u16(0xF000) + u8(0xFC) + u8(0xFD)
    out += u8(0xF8) + u8(0xF8) + u16(0) + u8(0x0F) + u8(3)
    for kind, sets in ((32, vps), (33, sps), (34, pps)):
        out += u8(0x80 | kind) + u16(len(sets))
        for s in sets:
            out += u16(len(s)) + s
    return out


def lumo(profile, level, rpu, el, bl, compat):
    v = (profile << 13) | (level << 7) | (rpu << 6) | (el << 5) | (bl << 4) | compat
    return u8(1) + u8(0) + u24(v << 4) + bytes(19)


def trak(track_id, handler, entry, extra_stbl=b'', timescale=1000):
    head = box('tkhd', full(0, 7), u32(0), u32(0), u32(track_id), bytes(4), u32(0), bytes(60))
    mdhd = box('mdhd', full(0, 0), u32(0), u32(0), u32(timescale), u32(0), u16(0x55C4), u16(0))
    hdlr = box('hdlr', full(0, 0), u32(0), handler.encode(), bytes(12), b'x\0')
    stsd = box('stsd', full(0, 0), u32(1), entry)
    return box('trak', head, box('mdia', mdhd, hdlr, box('minf', box('stbl', stsd, extra_stbl))))


def init(tracks):
    traks = b''.join(trak(i, h, e) for i, h, e in tracks)
    trex = b''.join(box('trex', full(0, 0), u32(i), u32(1), u32(1024), u32(0), u32(0)) for i, _, _ in tracks)
    mvhd = box('mvhd', full(0, 0), u32(0), u32(0), u32(1000), u32(0), bytes(80))
    return box('ftyp', b'iso6', u32(1), b'iso6') + box('moov', mvhd, traks, box('mvex', trex))


def fragment(runs, extras=()):
    def build(offsets):
        trafs = b''
        for r, ((track_id, samples), off) in enumerate(zip(runs, offsets)):
            entries = b''.join(u32(1024) + u32(len(s)) + u32(0) for s in samples)
            trafs += box('traf', box('tfhd', full(0, 0x020000), u32(track_id)),
                         box('trun', full(1, 0x1 | 0x4 | 0x100 | 0x200 | 0x800), u32(len(samples)), u32(off),
                             u32(0x02000000), entries), extras[r] if r < len(extras) else b'')
        return box('moof', box('mfhd', full(0, 0), u32(1)), trafs)
    size = len(build([0] * len(runs)))
    offsets, data = [], b''
    for _, samples in runs:
        offsets.append(size + 8 + len(data))
        data += b''.join(samples)
    return build(offsets) + box('mdat', data)


def nals(*units):
    return b''.join(u32(len(u)) + u for u in units)


os.makedirs(OUT, exist_ok=True)

for name in ('h264_aac', 'h264_eac3', 'h265_aac'):
    parts = [os.path.join(SRC, name, p) for p in ('init.mp4', 'seg_000.m4s', 'seg_001.m4s')]
    put(name + '.mp4', b''.join(open(p, 'rb').read() for p in parts))
put('single_file.mp4', open(os.path.join(SRC, 'single_file', 'index.m4s'), 'rb').read())

sps = b'\x67' + escape(sps_rbsp(1920, 1080, 24))
pps = b'\x68\xee\x3c\x80'
el_unit = b'\x1e\x01\x67' + escape(sps_rbsp(960, 540, 24)) + b'\x7e'
idr = b'\x65\x88\x84\x21'
avc = video_entry('avc1', 1920, 1080, box('avcC', avcc([sps], [pps])), box('lmvC', lumo(0, 3, 1, 1, 1, 0)),
                  box('avcE', bytes(4)))
put('hdr_avc_dual_layer.mp4', init([(1, 'vide', avc)]) + fragment([(1, [nals(idr, el_unit), nals(b'\x41\x9a')])]))

vps, hsps, hpps = b'\x40\x01\x0c\x01', b'\x42\x01\x01\x01\x60', b'\x44\x01\xc1\x72'
hevc = video_entry('lmhe', 640, 360, box('hvcC', hvcc([vps], [hsps], [hpps])), box('lmcC', lumo(5, 6, 1, 0, 1, 0)),
                   box('hvcE', bytes(4)))
put('hdr_hevc_units.mp4', init([(1, 'vide', hevc)]) +
    fragment([(1, [nals(b'\x26\x01\xaf', b'\x7c\x01\x08', b'\x7e\x01\x01'), nals(b'\x02\x01\xd0')])]))

dec3 = u16((640 << 3) | 0) + u24((0 << 22) | (16 << 17) | (0 << 12) | (7 << 9) | (1 << 8) | (1 << 1)) + u16(0x1C0)
dec3 += u8(1) + u8(16)
ec3_frame = b'\x0b\x77' + bytes(200)
put('ec3_joc.mp4', init([(1, 'soun', audio_entry('ec-3', 2, 48000, box('dec3', dec3)))]) +
    fragment([(1, [ec3_frame, ec3_frame])]))

dac4 = Bits().put(1, 3).put(2, 7).put(1, 1).put(1, 4).put(1, 9).put(0, 1).put(0, 66)
dac4.put(0, 6).put(1, 8).put(2, 8).put(0, 5).put(3, 3).put(0, 8)
put('ac4.mp4', init([(1, 'soun', audio_entry('ac-4', 2, 48000, box('dac4', dac4.bytes())))]) +
    fragment([(1, [b'\x40\x04' + bytes(30)])]))

plain = b''.join([
    box('stts', full(0, 0), u32(2), u32(2), u32(10), u32(1), u32(30)),
    box('ctts', full(1, 0), u32(2), u32(1), u32(0xFFFFFFFB), u32(2), u32(7)),
    box('stss', full(0, 0), u32(1), u32(3)),
    box('stsc', full(0, 0), u32(2), u32(1), u32(2), u32(1), u32(2), u32(1), u32(1)),
    box('stsz', full(0, 0), u32(0), u32(3), u32(4), u32(4), u32(4)),
    box('co64', full(0, 0), u32(2), u64(0), u64(8)),
])
head = box('ftyp', b'isom', u32(0), b'isom')
moov = box('moov', box('mvhd', full(1, 0), u64(0), u64(0), u32(600), u64(0), bytes(80)),
           trak(1, 'soun', audio_entry('ac-3', 2, 48000, box('dac3', bytes(3))), plain))
put('plain_tables.mp4', head + moov + box('mdat', bytes(32)))

sinf = box('sinf', box('frma', b'avc1'), box('schm', full(0, 0), b'cenc', u32(0x10000)))
schema = b'http://www.velor.com/mobile/1.0 mobile_metadata.xsd\0'
entries = [
    (1, 'vide', video_entry('encv', 64, 64, box('avcC', avcc([sps], [pps])), sinf)),
    (2, 'text', box('tx3g', bytes(6), u16(1), bytes(40))),
    (3, 'meta', box('metx', bytes(6), u16(1), b'\0urn:x\0' + schema)),
    (4, 'vide', video_entry('s263', 176, 144, box('d263', bytes(7)))),
    (5, 'soun', audio_entry('mlpa', 2, 48000, box('dmlp', bytes(10)))),
    (6, 'soun', audio_entry('mp4a', 2, 48000, box('esds', full(0, 0), bytes(30)))),
]
meta = box('meta', full(0, 0), box('hdlr', full(0, 0), u32(0), b'mdir', bytes(13)),
           box('ilst', box('----', box('mean', full(0, 0), b'com.apple.iTunes'), box('name', full(0, 0), b'x'),
                                  box('data', u32(1), u32(0), b'y'))))
edts = box('edts', box('elst', full(1, 0), u32(1), u64(1000), u64(0), u16(1), u16(0)))
put('entries_and_metadata.mp4', init(entries) + box('uuid', b'VELR-METADATA-00', bytes(12)) +
    box('moov', box('udta', meta, u32(0)), edts))

put('sizes_64_bit.mp4', head + box64('moov', box64('trak', box('tkhd', full(1, 0), bytes(96)))) +
    box64('mdat', bytes(16)) + u32(1) + b'free' + u64(0xFFFFFFFFFFFFFFF0))

# The ffmpeg-encrypted "cenc" presentation (key ID 0123...ef, whose key the
# target holds).
cenc_dir = os.path.join(SRC, 'cenc', 'encrypted')
put('cenc_keys.mp4', b''.join(open(os.path.join(cenc_dir, p), 'rb').read()
                              for p in ('init.mp4', 'index0.m4s', 'index1.m4s')))

# A "cbcs" entry (pattern 1:9, constant IV) whose fragment carries saiz,
# saio and senc with subsample maps only, key ID 10 11 ... 1f.
kid = bytes(range(0x10, 0x20))
tenc = box('tenc', full(1, 0), u8(0), u8(0x19), u8(1), u8(0), kid, u8(16), bytes(range(16)))
cbcs_sinf = box('sinf', box('frma', b'avc1'), box('schm', full(0, 0), b'cbcs', u32(0x10000)), box('schi', tenc))
cbcs_entry = video_entry('encv', 64, 64, box('avcC', avcc([sps], [pps])), cbcs_sinf)
slice_nal = b'\x65\x88\x84' + bytes(range(0x40, 0x40 + 60))
sample = nals(slice_nal)
senc = box('senc', full(0, 2), u32(1), u16(1), u16(5), u32(len(sample) - 5))


def cbcs_extra(saio_offset):
    return box('saiz', full(0, 0), u8(8), u32(1)) + box('saio', full(0, 0), u32(1), u32(saio_offset)) + senc


# saio counts from the moof to the first entry of senc.
probe = fragment([(1, [sample])], [cbcs_extra(0)])
put('cbcs_senc.mp4', init([(1, 'vide', cbcs_entry)]) +
    fragment([(1, [sample])], [cbcs_extra(probe.index(b'senc') + 12)]))

# Event messages of both versions before a fragment, and one whose
# scheme_id_uri has no terminator.
emsg0 = box('emsg', full(0, 0), b'urn:mpeg:dash:event:2012\0', b'1\0', u32(1000), u32(0), u32(500), u32(7), b'data')
emsg1 = box('emsg', full(1, 0), u32(90000), u64(123456789), u32(900), u32(8), b'https://aomedia.org/emsg/ID3\0',
            b'\0', b'ID3')
put('emsg.mp4', init([(1, 'vide', video_entry('avc1', 64, 64, box('avcC', avcc([sps], [pps]))))]) + emsg0 + emsg1 +
    box('emsg', full(0, 0), b'urn:no-terminator') + fragment([(1, [nals(slice_nal)])]))
