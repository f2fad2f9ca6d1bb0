#!/usr/bin/env python3
"""Writes damaged copies of a clean MPEG-2 transport stream segment, one
fault each, for the integrity tests of trevant.

Usage: make_ts_faults.py CLEAN.ts OUT_FOLDER

For every fault it writes OUT_FOLDER/<name>.ts and prints one line per
finding the fault must cause: "<name> <pid> <packet>", the packet number
counted from 1 as trevant counts it. The faults are placed by rules over
the clean segment's own structure (ISO/IEC 13818-1), not at fixed offsets:

  cc_skip        the continuity_counter of the video PID skips one value
                 from its 30th packet on
  pmt_crc        one byte of the CRC_32 of the first PMT section flipped
  tei            transport_error_indicator set on the 10th audio packet
  scrambling     transport_scrambling_control '10' on every audio packet
  pcr_gap        three PCRs removed and the later ones moved back 10 ms,
                 so one PCR step is 150 ms
  pat_pmt_gap    every PAT and PMT packet in the 0.7 s of PCR time after
                 the first one with a PCR time replaced by a null packet
                 (the continuity_counter of the later ones renumbered)
  pts_gap        from the middle audio PES on, the audio PTS (and DTS)
                 moved so that the step into that PES is 800 ms
  stray_pid      one packet on PID 0x777, referenced by no PMT, inserted
                 after packet 50
  non_idr        the first video picture marked non-IDR (nal_unit_type 5
                 becomes 1); no finding of its own in a transport stream
"""
import os
import sys

PACKET = 188
NULL_PID = 0x1FFF


def packets(data):
    return [bytearray(data[i:i + PACKET]) for i in range(0, len(data) - PACKET + 1, PACKET)]


def pid_of(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def payload_start(p):
    """Offset of the payload in the packet, or None without one."""
    afc = (p[3] >> 4) & 3
    if afc == 1:
        return 4
    if afc == 3:
        return 5 + p[4]
    return None


def pcr_of(p):
    afc = (p[3] >> 4) & 3
    if afc & 2 and p[4] >= 7 and p[5] & 0x10:
        b = p[6:12]
        base = (b[0] << 25) | (b[1] << 17) | (b[2] << 9) | (b[3] << 1) | (b[4] >> 7)
        return base * 300 + (((b[4] & 1) << 8) | b[5])
    return None


def set_pcr(p, pcr):
    base, ext = divmod(pcr, 300)
    p[6] = (base >> 25) & 0xFF
    p[7] = (base >> 17) & 0xFF
    p[8] = (base >> 9) & 0xFF
    p[9] = (base >> 1) & 0xFF
    p[10] = ((base & 1) << 7) | 0x7E | ((ext >> 8) & 1)
    p[11] = ext & 0xFF


def program(pk):
    """PMT PID, PCR_PID and the elementary PIDs (video, audio) of the
    first program, read from the first PAT and PMT."""
    pmt_pid = None
    for p in pk:
        if pid_of(p) == 0 and p[1] & 0x40:
            s = payload_start(p) + 1 + p[payload_start(p)]
            pmt_pid = ((p[s + 10] & 0x1F) << 8) | p[s + 11]
            break
    for p in pk:
        if pid_of(p) == pmt_pid and p[1] & 0x40:
            s = payload_start(p) + 1 + p[payload_start(p)]
            length = ((p[s + 1] & 0x0F) << 8) | p[s + 2]
            pcr_pid = ((p[s + 8] & 0x1F) << 8) | p[s + 9]
            pos = s + 12 + (((p[s + 10] & 0x0F) << 8) | p[s + 11])
            video = audio = None
            while pos < s + 3 + length - 4:
                stream_type = p[pos]
                es = ((p[pos + 1] & 0x1F) << 8) | p[pos + 2]
                if stream_type == 0x1B and video is None:
                    video = es
                elif stream_type == 0x0F and audio is None:
                    audio = es
                pos += 5 + (((p[pos + 3] & 0x0F) << 8) | p[pos + 4])
            return pmt_pid, pcr_pid, video, audio
    raise SystemExit("no PAT and PMT in the clean segment")


def of_pid(pk, pid):
    return [i for i, p in enumerate(pk) if pid_of(p) == pid]


def null_packet():
    return bytearray([0x47, 0x1F, 0xFF, 0x10] + [0xFF] * (PACKET - 4))


def timestamp(b, at):
    return (((b[at] >> 1) & 7) << 30) | (b[at + 1] << 22) | ((b[at + 2] >> 1) << 15) | (b[at + 3] << 7) | (b[at + 4] >> 1)


def set_timestamp(b, at, t):
    t &= (1 << 33) - 1
    b[at] = (b[at] & 0xF1) | (((t >> 30) & 7) << 1) | 1
    b[at + 1] = (t >> 22) & 0xFF
    b[at + 2] = (((t >> 15) & 0x7F) << 1) | 1
    b[at + 3] = (t >> 7) & 0xFF
    b[at + 4] = ((t & 0x7F) << 1) | 1


def pes_starts(pk, pid):
    """(packet index, payload offset) of each PES start of a PID."""
    out = []
    for i in of_pid(pk, pid):
        p = pk[i]
        s = payload_start(p)
        if p[1] & 0x40 and s is not None and p[s:s + 3] == b"\x00\x00\x01":
            out.append((i, s))
    return out


def main():
    clean_path, out = sys.argv[1], sys.argv[2]
    clean = open(clean_path, "rb").read()
    base = packets(clean)
    pmt_pid, pcr_pid, video, audio = program(base)
    os.makedirs(out, exist_ok=True)
    lines = []

    def write(name, pk, findings):
        with open(os.path.join(out, name + ".ts"), "wb") as f:
            for p in pk:
                f.write(p)
        for pid, packet in findings:
            lines.append("%s %d %d" % (name, pid, packet))

    def copy():
        return [bytearray(p) for p in base]

    # continuity_counter: one value skipped from the 30th video packet on.
    pk = copy()
    vids = [i for i in of_pid(pk, video) if payload_start(pk[i]) is not None]
    for i in vids[29:]:
        pk[i][3] = (pk[i][3] & 0xF0) | (((pk[i][3] & 0x0F) + 1) & 0x0F)
    write("cc_skip", pk, [(video, vids[29] + 1)])

    # CRC_32 of the first PMT section.
    pk = copy()
    first_pmt = next(i for i in of_pid(pk, pmt_pid) if pk[i][1] & 0x40)
    p = pk[first_pmt]
    s = payload_start(p) + 1 + p[payload_start(p)]
    length = ((p[s + 1] & 0x0F) << 8) | p[s + 2]
    p[s + 3 + length - 1] ^= 0x5A
    write("pmt_crc", pk, [(pmt_pid, first_pmt + 1)])

    # transport_error_indicator on the 10th audio packet.
    pk = copy()
    i = of_pid(pk, audio)[9]
    pk[i][1] |= 0x80
    write("tei", pk, [(audio, i + 1)])

    # transport_scrambling_control '10' on every audio packet.
    pk = copy()
    for i in of_pid(pk, audio):
        pk[i][3] = (pk[i][3] & 0x3F) | 0x80
    write("scrambling", pk, [(audio, of_pid(pk, audio)[0] + 1)])

    # A 150 ms PCR step: the 11th to 13th PCR removed (flag cleared, the six
    # bytes made stuffing), the later PCRs moved back by 10 ms.
    pk = copy()
    with_pcr = [i for i in of_pid(pk, pcr_pid) if pcr_of(pk[i]) is not None]
    for i in with_pcr[10:13]:
        pk[i][5] &= ~0x10 & 0xFF
        pk[i][6:12] = b"\xff" * 6
    for i in with_pcr[13:]:
        set_pcr(pk[i], pcr_of(pk[i]) - 10 * 27000)
    write("pcr_gap", pk, [(pcr_pid, with_pcr[13] + 1)])

    # PAT and PMT gone for 0.7 s of PCR time, from just after the first PAT
    # that has a PCR time.
    pk = copy()
    clock = None
    start = None
    removed = False
    after = []
    for i, p in enumerate(pk):
        if pid_of(p) == pcr_pid and pcr_of(p) is not None:
            clock = pcr_of(p)
        if pid_of(p) not in (0, pmt_pid) or clock is None or not p[1] & 0x40:
            continue
        if start is None:
            start = clock
        elif start < clock < start + 0.7 * 27e6:
            pk[i] = null_packet()
            removed = True
        elif removed and len(after) < 2:
            after.append((pid_of(p), i + 1))
    # A muxer that left them out would not have counted them either.
    for pid in (0, pmt_pid):
        cc = None
        for i in of_pid(pk, pid):
            if cc is not None:
                pk[i][3] = (pk[i][3] & 0xF0) | cc
            cc = ((pk[i][3] & 0x0F) + 1) & 0x0F
    write("pat_pmt_gap", pk, after)

    # An 800 ms PTS step into the audio PES in the middle of the segment.
    pk = copy()
    starts = pes_starts(pk, audio)
    k = len(starts) // 2

    def pts_at(i, s):
        return timestamp(pk[i], s + 9)

    step = pts_at(*starts[k]) - pts_at(*starts[k - 1])
    shift = 72000 - step
    for i, s in starts[k:]:
        flags = pk[i][s + 7] >> 6
        if flags >= 2:
            set_timestamp(pk[i], s + 9, pts_at(i, s) + shift)
        if flags == 3:
            set_timestamp(pk[i], s + 14, timestamp(pk[i], s + 14) + shift)
    write("pts_gap", pk, [(audio, starts[k][0] + 1)])

    # A packet on PID 0x777 after packet 50.
    pk = copy()
    stray = bytearray([0x47, 0x07, 0x77, 0x10] + [0xFF] * (PACKET - 4))
    pk.insert(50, stray)
    write("stray_pid", pk, [(0x777, 51)])

    # The first video picture marked non-IDR: the first NAL unit header of
    # type 5 in the payload of the first video PES, which may span packets.
    pk = copy()
    first, s = pes_starts(pk, video)[0]
    where = []  # (packet index, offset) of each payload byte of the PES
    for i in of_pid(pk, video):
        if i < first:
            continue
        if i > first and pk[i][1] & 0x40:
            break
        begin = s + 9 + pk[i][s + 8] if i == first else payload_start(pk[i])
        where.extend((i, k) for k in range(begin, PACKET))
    data = bytes(pk[i][k] for i, k in where)
    at = next((k + 3 for k in range(len(data) - 3) if data[k:k + 3] == b"\x00\x00\x01" and data[k + 3] & 0x1F == 5),
              None)
    if at is None:
        raise SystemExit("no IDR unit in the first video PES")
    i, k = where[at]
    pk[i][k] = (pk[i][k] & 0xE0) | 1
    write("non_idr", pk, [])

    print("\n".join(lines))


if __name__ == "__main__":
    main()
