#!/usr/bin/env python3
# Builds the encrypted copy of a clear fragmented-MP4 HLS presentation from
# ffmpeg's own Common Encryption output. ffmpeg writes no sample encryption
# boxes into fragments, but it encrypts a plain MP4 ("cenc-aes-ctr") and
# lists each sample's IV and subsample map in that file's "senc". This
# script moves those ciphertext samples, IVs and maps into the fragments of
# the clear presentation (same samples, same order) and the protected
# sample entries into its init section, so the encryption is ffmpeg's and
# not this project's.
#
#   make_cenc.py CENC_MP4 CLEAR_DIR OUT_DIR
#
# Each "traf" gets "senc" (ISO/IEC 23001-7 7.2), "saiz" and "saio" (ISO/IEC
# 14496-12 8.7.8, 8.7.9); "moof" sizes, trun data offsets and the "sidx"
# referenced sizes follow.
import os
import shutil
import struct
import sys

CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'moof', b'traf', b'mvex', b'edts', b'dinf'}


def boxes(data, start=0, end=None):
    """(type, offset, size, header) of each box of data[start:end]."""
    end = len(data) if end is None else end
    out = []
    o = start
    while o + 8 <= end:
        size, kind = struct.unpack('>I4s', data[o:o + 8])
        header = 8
        if size == 1:
            size = struct.unpack('>Q', data[o + 8:o + 16])[0]
            header = 16
        elif size == 0:
            size = end - o
        out.append((kind, o, size, header))
        o += size
    return out


def parse(data, start=0, end=None):
    """A box tree: [type, children or payload bytes]."""
    tree = []
    for kind, o, size, header in boxes(data, start, end):
        if kind in CONTAINERS:
            tree.append([kind, parse(data, o + header, o + size)])
        else:
            tree.append([kind, data[o + header:o + size]])
    return tree


def serialize(tree):
    out = b''
    for kind, body in tree:
        payload = serialize(body) if isinstance(body, list) else body
        out += struct.pack('>I4s', 8 + len(payload), kind) + payload
    return out


def find(tree, kind):
    return [b for b in tree if b[0] == kind]


def full(body):
    v = struct.unpack('>I', body[:4])[0]
    return v >> 24, v & 0xFFFFFF


def track_id(trak):
    tkhd = find(trak[1], b'tkhd')[0][1]
    version, _ = full(tkhd)
    return struct.unpack('>I', tkhd[12:16] if version == 0 else tkhd[20:24])[0]


def stbl_of(trak):
    return find(find(find(trak[1], b'mdia')[0][1], b'minf')[0][1], b'stbl')[0][1]


def cenc_tracks(path):
    """Per track_ID: its stsd box, and per sample its ciphertext and senc entry."""
    data = open(path, 'rb').read()
    tree = parse(data)
    tracks = {}
    for trak in find(find(tree, b'moov')[0][1], b'trak'):
        stbl = stbl_of(trak)
        body = {k: find(stbl, k)[0][1] for k in (b'stsz', b'stsc', b'senc')}
        chunk_box = find(stbl, b'stco') or find(stbl, b'co64')
        wide = chunk_box[0][0] == b'co64'
        stsz = body[b'stsz']
        fixed, count = struct.unpack('>II', stsz[4:12])
        sizes = [fixed] * count if fixed else list(struct.unpack('>%dI' % count, stsz[12:12 + 4 * count]))
        cb = chunk_box[0][1]
        n = struct.unpack('>I', cb[4:8])[0]
        chunks = list(struct.unpack('>%d%s' % (n, 'Q' if wide else 'I'), cb[8:8 + n * (8 if wide else 4)]))
        stsc = body[b'stsc']
        m = struct.unpack('>I', stsc[4:8])[0]
        runs = [struct.unpack('>III', stsc[8 + 12 * i:20 + 12 * i]) for i in range(m)]
        offsets = []
        for c in range(n):
            per = [r for r in runs if r[0] <= c + 1][-1][1]
            pos = chunks[c]
            for _ in range(per):
                if len(offsets) < count:
                    offsets.append(pos)
                    pos += sizes[len(offsets) - 1]
        senc = body[b'senc']
        _, flags = full(senc)
        assert struct.unpack('>I', senc[4:8])[0] == count
        entries = []
        o = 8
        for _ in range(count):
            e = senc[o:o + 8]
            o += 8
            if flags & 2:
                k = struct.unpack('>H', senc[o:o + 2])[0]
                e += senc[o:o + 2 + 6 * k]
                o += 2 + 6 * k
            entries.append(e)
        samples = [data[offsets[i]:offsets[i] + sizes[i]] for i in range(count)]
        stsd = find(stbl, b'stsd')[0]
        tracks[track_id(trak)] = {'stsd': stsd, 'samples': samples, 'entries': entries, 'flags': flags & 2}
    return tracks


def encrypt_init(src, dst, tracks):
    tree = parse(open(src, 'rb').read())
    for trak in find(find(tree, b'moov')[0][1], b'trak'):
        stbl = stbl_of(trak)
        for i, b in enumerate(stbl):
            if b[0] == b'stsd':
                stbl[i] = tracks[track_id(trak)]['stsd']
    open(dst, 'wb').write(serialize(tree))


def encrypt_segment(src, dst, tracks, next_sample):
    data = open(src, 'rb').read()
    top = boxes(data)
    out = b''
    pending_sidx = []
    i = 0
    while i < len(top):
        kind, o, size, header = top[i]
        if kind != b'moof':
            if kind == b'sidx':
                pending_sidx.append(len(out))
            out += data[o:o + size]
            i += 1
            continue
        mdat_kind, mo, msize, mheader = top[i + 1]
        assert mdat_kind == b'mdat'
        mdat = bytearray(data[mo:mo + msize])
        moof = parse(data, o + header, o + size)
        senc_at = []  # (traf, position of the first senc entry inside the senc payload)
        for traf in find(moof, b'traf'):
            tfhd = find(traf[1], b'tfhd')[0][1]
            _, tf_flags = full(tfhd)
            assert tf_flags & 0x020000, 'data offsets must count from the moof'
            tid = struct.unpack('>I', tfhd[4:8])[0]
            t = tracks[tid]
            entries = []
            for trun_box in find(traf[1], b'trun'):
                trun = trun_box[1]
                _, flags = full(trun)
                count = struct.unpack('>I', trun[4:8])[0]
                data_offset = struct.unpack('>i', trun[8:12])[0]
                pos = 12 + (4 if flags & 4 else 0)
                default_size = None
                if not flags & 0x200:
                    q = 8 + (8 if tf_flags & 1 else 0) + (4 if tf_flags & 2 else 0) + (4 if tf_flags & 8 else 0)
                    default_size = struct.unpack('>I', tfhd[q:q + 4])[0]
                at = data_offset - size  # into the mdat box
                for _ in range(count):
                    fields = {}
                    for bit, name in ((0x100, 'dur'), (0x200, 'size'), (0x400, 'flags'), (0x800, 'cto')):
                        if flags & bit:
                            fields[name] = struct.unpack('>I', trun[pos:pos + 4])[0]
                            pos += 4
                    n = fields.get('size', default_size)
                    k = next_sample[tid]
                    cipher = t['samples'][k]
                    assert len(cipher) == n, 'sample %d of track %d differs in size' % (k, tid)
                    mdat[at:at + n] = cipher
                    at += n
                    entries.append(t['entries'][k])
                    next_sample[tid] = k + 1
            senc = struct.pack('>II', t['flags'], len(entries)) + b''.join(entries)
            sizes = [len(e) for e in entries]
            if len(set(sizes)) == 1:
                saiz = struct.pack('>IBI', 0, sizes[0], len(sizes))
            else:
                saiz = struct.pack('>IBI', 0, 0, len(sizes)) + bytes(sizes)
            traf[1].append([b'saiz', saiz])
            traf[1].append([b'saio', struct.pack('>III', 0, 1, 0)])
            traf[1].append([b'senc', senc])
            senc_at.append(traf)
        # Sizes first, then the offsets that depend on them.
        grown = 8 + len(serialize(moof)) - size
        for traf in find(moof, b'traf'):
            for trun_box in find(traf[1], b'trun'):
                trun = bytearray(trun_box[1])
                struct.pack_into('>i', trun, 8, struct.unpack('>i', trun[8:12])[0] + grown)
                trun_box[1] = bytes(trun)
        moof_bytes = serialize([[b'moof', moof]])
        for traf in senc_at:
            # saio counts from the moof: the first byte after senc's header,
            # version, flags and sample_count.
            traf_bytes = serialize([traf])
            traf_at = moof_bytes.index(traf_bytes)
            senc_at_in_traf = traf_bytes.index(b'senc') - 4
            offset = traf_at + senc_at_in_traf + 8 + 8
            for j, b in enumerate(traf[1]):
                if b[0] == b'saio':
                    traf[1][j] = [b'saio', struct.pack('>III', 0, 1, offset)]
        moof_bytes = serialize([[b'moof', moof]])
        assert len(moof_bytes) - size == grown
        for at in pending_sidx:
            sidx = bytearray(out[at:])
            version = sidx[8]
            ref = 8 + 4 + 8 + (16 if version == 1 else 8) + 4
            referenced = struct.unpack('>I', sidx[ref:ref + 4])[0]
            struct.pack_into('>I', sidx, ref, referenced + grown)
            out = out[:at] + bytes(sidx)
        pending_sidx = []
        out += moof_bytes + bytes(mdat)
        i += 2
    open(dst, 'wb').write(out)


def main():
    cenc_mp4, clear_dir, out_dir = sys.argv[1:4]
    tracks = cenc_tracks(cenc_mp4)
    os.makedirs(out_dir, exist_ok=True)
    next_sample = {tid: 0 for tid in tracks}
    for name in sorted(os.listdir(clear_dir)):
        src = os.path.join(clear_dir, name)
        dst = os.path.join(out_dir, name)
        if name == 'init.mp4':
            encrypt_init(src, dst, tracks)
        elif name.endswith('.m4s'):
            encrypt_segment(src, dst, tracks, next_sample)
        else:
            shutil.copyfile(src, dst)
    for tid, t in tracks.items():
        assert next_sample[tid] == len(t['samples']), 'track %d: %d of %d samples placed' % (
            tid, next_sample[tid], len(t['samples']))


main()
