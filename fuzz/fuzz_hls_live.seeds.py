#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_hls_live into corpus/hls_live/: a byte for
the time between reloads, then playlist versions separated by zero bytes --
a clean sliding window, and versions that break one live rule each
(sequence back, segments skipped, short window, changed segment, middle
removal, discontinuity not counted, ended playlist changed, stale, parts,
byte ranges, a delta update). Run from the fuzz folder."""
import os

OUT = os.path.join('corpus', 'hls_live')


def window(first, last, td=4, head='', tags=None, tail='', end=False, dur=None, uri='s{}.ts', ranges=False):
    tags = tags or {}
    t = '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%d\n' % (td, first) + head
    for n in range(first, last + 1):
        t += tags.get(n, '')
        t += '#EXTINF:%s,\n' % (dur or '%d.000' % td)
        if ranges:
            t += '#EXT-X-BYTERANGE:1000%s\n' % ('@%d' % (1000 * n) if n == first else '')
        t += uri.format(n) + '\n'
    t += tail
    if end:
        t += '#EXT-X-ENDLIST\n'
    return t


def put(name, step, *versions):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(bytes([step]) + b'\0'.join(v.encode() for v in versions))


os.makedirs(OUT, exist_ok=True)
disc = '#EXT-X-DISCONTINUITY\n'
parts = ''.join('#EXT-X-PART:DURATION=1.0,URI="p{}.mp4"\n'.format(i) for i in range(4))
put('clean_window', 39, window(10, 14), window(11, 15), window(12, 16), window(12, 16))
put('sequence_back', 39, window(10, 14), window(9, 13))
put('skipped', 39, window(10, 14), window(17, 21))
put('short_window', 39, window(10, 14), window(14, 15))
put('changed_segment', 39, window(10, 14), window(11, 15, dur='3.5'), window(11, 15, uri='x{}.ts'))
put('middle_removed', 39, window(10, 14), window(10, 11) + '#EXTINF:4,\ns13.ts\n')
put('discontinuity', 39, window(10, 14, tags={11: disc}), window(12, 16), window(12, 16, head='#EXT-X-DISCONTINUITY-SEQUENCE:1\n'))
put('ended', 39, window(10, 14, end=True), window(10, 15, end=True))
put('event', 39, window(0, 4, head='#EXT-X-PLAYLIST-TYPE:EVENT\n'), window(1, 5, head='#EXT-X-PLAYLIST-TYPE:EVENT\n'))
put('stale', 59, window(10, 14), window(10, 14), window(10, 14), window(10, 14))
put('parts', 9, window(10, 14, tail=parts + '#EXT-X-PRELOAD-HINT:TYPE=PART,URI="p4.mp4"\n'),
    window(10, 15, tags={15: parts}))
put('ranges', 39, window(10, 14, ranges=True, uri='all.ts'), window(11, 15, ranges=True, uri='all.ts'))
put('delta', 39, window(9, 13), '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:10\n'
    '#EXT-X-SKIP:SKIPPED-SEGMENTS=3\n#EXTINF:4,\ns13.ts\n#EXTINF:4,\ns14.ts\n')
put('master', 0, '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n', window(0, 1))
