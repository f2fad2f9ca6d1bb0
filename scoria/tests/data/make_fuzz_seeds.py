#!/usr/bin/env python3
"""Writes the seed corpus of the box dump fuzz target: the two real files
of this folder and small hand-made boxes that reach each dump routine."""
import os
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "..", "..", "fuzz", "corpus", "scoria_dump")
os.makedirs(out, exist_ok=True)


def box(t, *parts):
    payload = b"".join(parts)
    return struct.pack(">I", len(payload) + 8) + t.encode("latin-1") + payload


def full(v, f):
    return struct.pack(">I", (v << 24) | f)


def u8(v): return struct.pack(">B", v)
def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def u64(v): return struct.pack(">Q", v)


def hdlr(t):
    return box("hdlr", full(0, 0), u32(0), t.encode(), bytes(12), b"H\0")


def track(handler, entry):
    return box("moov", box("trak", box("mdia", hdlr(handler), box("minf", box("stbl",
               box("stsd", full(0, 0), u32(1), entry))))))


audio = bytes(6) + u16(1) + bytes(8) + u16(2) + u16(16) + bytes(4) + u16(48000) + u16(0)
comp = bytes([4]) + b"x264" + bytes(27)
video = bytes(6) + u16(1) + bytes(16) + u16(64) + u16(48) + u32(0x480000) * 2 + u32(0) + u16(1) + comp + u16(24) + u16(0xFFFF)

seeds = {
    "ftyp_moov_free.mp4": box("ftyp", b"isom", u32(512), b"isomavc1") + box("moov", box("mvhd", full(0, 0), bytes(96)),
                                                                            box("free", bytes(4))),
    "dac4.mp4": track("soun", box("ac-4", audio, box("dac4", bytes.fromhex("2280a0000000000000ffffffff0000000b") + bytes(9)))),
    "dec3.mp4": track("soun", box("ec-3", audio, box("dec3", bytes.fromhex("060120 0f 00 00 01 10".replace(" ", ""))))),
    "hvcc.mp4": track("vide", box("hvc1", video, box("hvcC", bytes.fromhex(
        "01016000000090000000005df000fcfdf8f800000f03a00001000240 01a10001000242 01a20001000344 01c1".replace(" ", ""))))),
    "avcc_sinf.mp4": track("vide", box("encv", video, box("avcC", bytes.fromhex("016400 0affe1000467640a ac0100 0268ee".replace(" ", ""))),
                                       box("sinf", box("frma", b"avc1"), box("schm", full(0, 0), b"cenc", u32(0x10000)),
                                           box("schi", box("tenc", full(0, 0), u32(0x108), bytes(16)))))),
    "moof.mp4": box("moof", box("mfhd", full(0, 0), u32(1)), box("traf", box("tfhd", full(0, 0x3B), u32(1), u64(0), u32(1), u32(1), u32(1), u32(0)),
                                                                    box("tfdt", full(1, 0), u64(5)),
                                                                    box("trun", full(0, 0xF05), u32(2), u32(0), u32(0), bytes(32)),
                                                                    box("sdtp", full(0, 0), b"\x10\x20"),
                                                                    box("saiz", full(0, 1), b"cenc", u32(0), u8(0), u32(2), b"\x10\x10"),
                                                                    box("saio", full(1, 0), u32(1), u64(9)))),
    "meta_iloc.mp4": box("meta", full(0, 0), hdlr("mdir"), box("xml ", full(0, 0), b"<a/>\0"),
                         box("iloc", full(1, 0), u8(0x44), u8(0x44), u16(1), u16(1), u16(0), u16(0), u32(0), u16(1), u32(1), u32(2), u32(3)),
                         box("ID32", full(0, 0), u16(0x15C7), b"ID3")),
    "index.mp4": box("sidx", full(1, 0), u32(1), u32(1000), u64(0), u64(0), u16(0), u16(1), u32(100), u32(1000), u32(0x90000000))
    + box("ssix", full(0, 0), u32(1), u32(1), u32(0x01000010))
    + box("mfra", box("tfra", full(1, 0), u32(1), u32(0x3F), u32(1), u64(0), u64(0), u32(1), u32(1), u32(1)), box("mfro", full(0, 0), u32(16))),
    "pdin_bloc.mp4": box("pdin", full(0, 0), u32(1), u32(2)) + box("bloc", full(0, 0), b"base\0".ljust(256, b"\0") + bytes(768)),
    "odd_sizes.mp4": box("uuid", bytes(16)) + struct.pack(">I", 1) + b"moov" + u64(16)
    + box("moov", box("trak", bytes(3))) + struct.pack(">I", 0) + b"moov" + box("meta", full(0, 0), b"\xff" * 12),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
for name in ("small_eac3.mp4", "small_frag.mp4"):
    shutil.copy(os.path.join(here, name), os.path.join(out, name))
