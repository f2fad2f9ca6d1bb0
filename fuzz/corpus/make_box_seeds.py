#!/usr/bin/env python3
"""Writes hand-built ISO BMFF seeds that reach boxes ffmpeg does not write."""
import struct
import sys
from pathlib import Path


def box(t, *parts):
    payload = b"".join(parts)
    return struct.pack(">I", len(payload) + 8) + t.encode("latin-1") + payload


def full(v, f=0):
    return struct.pack(">I", (v << 24) | f)


def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def u64(v): return struct.pack(">Q", v)


def hdlr(t):
    return box("hdlr", full(0), u32(0), t.encode(), bytes(12), b"name\0")


def tkhd(tid):
    return box("tkhd", full(0, 7), u32(0), u32(0), u32(tid), u32(0), u32(0), bytes(52), u32(640 << 16), u32(360 << 16))


def trak(tid, handler, entry):
    return box("trak", tkhd(tid), box("tref", box("vdep", u32(1))),
               box("mdia", box("mdhd", full(0), u32(0), u32(0), u32(1000), u32(1000), u16(0x55c4), u16(0)),
                   hdlr(handler), box("minf", box("vmhd", full(0, 1), bytes(8)),
                                      box("stbl", box("stsd", full(0), u32(1), entry)))))


def video_entry(t, *kids):
    return box(t, bytes(6), u16(1), bytes(16), u16(64), u16(64), bytes(14), bytes([4]) + b"test" + bytes(27),
               u16(24), u16(0xffff), *kids)


def audio_entry(t, *kids):
    return box(t, bytes(6), u16(1), u16(0), u16(0), u32(0), u16(2), u16(16), u16(0), u16(0), u32(48000 << 16), *kids)


sinf = box("sinf", box("frma", b"avc1"), box("schm", full(0), b"cenc", u32(0x10000)),
           box("schi", box("tenc", full(0), bytes(2), b"\x01", b"\x08", b"0123456789abcdef")))
piff_uuid = bytes.fromhex("8974dbce7be74c5184f97148f9882554")
piff_sinf = box("sinf", box("frma", b"ec-3"), box("schm", full(0), b"piff", u32(0x10001)),
                box("schi", box("uuid", piff_uuid, full(0), b"\x00\x00\x01\x10", b"0123456789abcdef")))
meta_ilst = box("meta", full(0), hdlr("mdir"), box("ilst", box("\xa9nam", box("data", u32(1), u32(0), b"title"))))
meta_id3 = box("meta", full(0), hdlr("ID32"), box("ID32", full(0), u16(0x15c7), b"ID3\x04\x00\x00\x00\x00\x00\x00"),
               box("ID32", full(0), u16(0), b"ID3\x03"))
meta_items = box("meta", full(0), hdlr("vlrm"), box("iloc", full(1), u16(0x4440), u16(1), u16(1), u16(1), u16(0),
                                                     u32(0), u16(1), u32(2), u32(4)),
                 box("idat", b"0123456789"), box("xml ", full(0), b"<x/>"))
velr = box("uuid", b"VELR-METADATA-00", box("ainf", full(0), b"profile"))
moov = box("moov", box("mvhd", full(0), u32(0), u32(0), u32(1000), u32(5000), bytes(80)),
           trak(1, "vide", video_entry("encv", box("avcC", bytes(8)), box("pasp", u32(1), u32(1)), sinf,
                                       box("lmvC", bytes(24)), box("avcE", bytes(8)))),
           trak(2, "soun", audio_entry("enca", box("dec3", bytes(5)), piff_sinf)),
           trak(3, "subt", box("stpp", bytes(6), u16(1), b"urn:a\0\0image/png")),
           box("mvex", box("mehd", full(1), u64(900000))), meta_ilst, velr,
           box("udta", box("cprt", bytes(6)), meta_id3))
files = {
    "movie_meta.mp4": box("ftyp", b"mp42", u32(0), b"mp42isom") + box("pdin", full(0), u32(1000), u32(9), u32(4000), u32(2))
    + box("bloc", full(0), b"http://base/" + bytes(500)) + moov + meta_items + box("mdat", bytes(16)),
    "sidx.mp4": box("styp", b"msdh", u32(0)) + box("sidx", full(1), u32(1), u32(1000), u64(0), u64(0), u16(0), u16(2),
                                                   u32(24), u32(10), u32(0x90000000), u32(24), u32(10), u32(0x90000000))
    + (box("moof", box("mfhd", full(0), u32(1))) + box("mdat", bytes(8))) * 2,
    "size64_mdat.mp4": box("ftyp", b"isom", u32(0)) + u32(1) + b"mdat" + u64(32) + bytes(16) + moov,
    "truncated.mp4": (box("ftyp", b"isom", u32(0)) + moov)[:-7],
}
out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
for name, data in files.items():
    (out / name).write_bytes(data)
