#!/usr/bin/env python3
# Copies an MP4 file whose "moov" follows its "mdat" and appends an HDR-video
# configuration box ("lmvC", 24-byte payload) to its first video sample entry,
# updating the sizes of the enclosing boxes (chunk offsets do not move).
# usage: add_lumo_box.py in.mp4 out.mp4 major minor profile level rpu el bl compat
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
major, minor, profile, level, rpu, el, bl, compat = (int(a) for a in sys.argv[3:11])
v = (profile << 13) | (level << 7) | (rpu << 6) | (el << 5) | (bl << 4) | compat
payload = bytes([major, minor]) + (v << 4).to_bytes(3, 'big') + bytes(19)
box = struct.pack('>I', 8 + len(payload)) + b'lmvC' + payload

d = bytearray(open(src, 'rb').read())

def children(start, end):
    i = start
    while i + 8 <= end:
        n = struct.unpack('>I', d[i:i + 4])[0]
        yield i, n, bytes(d[i + 4:i + 8])
        i += n

path = []  # (offset) of every box on the way to the sample entry
top = {t: (o, n) for o, n, t in children(0, len(d))}
assert top[b'moov'][0] > top[b'mdat'][0], 'moov must follow mdat'
o, n = top[b'moov']
path.append(o)
for want, skip in ((b'trak', 8), (b'mdia', 8), (b'minf', 8), (b'stbl', 8), (b'stsd', 8)):
    for co, cn, ct in children(o + 8, o + n):
        if ct == want:
            o, n = co, cn
            break
    else:
        sys.exit('no ' + want.decode())
    path.append(o)
entry = o + 16  # after the stsd full box header and entry count
path.append(entry)
entry_end = entry + struct.unpack('>I', d[entry:entry + 4])[0]
d[entry_end:entry_end] = box
for p in path:
    size = struct.unpack('>I', d[p:p + 4])[0]
    d[p:p + 4] = struct.pack('>I', size + len(box))
open(dst, 'wb').write(d)
