#!/usr/bin/env python3
"""Writes the seeds of the MPD reader and segment URL fuzz targets: small
MPDs for every addressing mode and limit the reader knows, and control
blocks with templates for the URL builder. The ffmpeg-made MPDs of the
reader tests are copied in as well."""
import shutil
import struct
from pathlib import Path

here = Path(__file__).resolve().parent
mpd_dir = here / "mpd_reader"
url_dir = here / "dash_segment_url"
mpd_dir.mkdir(exist_ok=True)
url_dir.mkdir(exist_ok=True)

data = here.parent.parent / "vlr_mp4dlib" / "tests" / "data" / "dash"
for folder in ("timeline", "time", "number", "list", "single_file"):
    shutil.copy(data / folder / "manifest.mpd", mpd_dir / f"ffmpeg_{folder}.mpd")


def rep(body, mpd_attrs="", rep_attrs="id='v' bandwidth='1000' mimeType='video/mp4' codecs='avc1'"):
    return (f"<MPD {mpd_attrs}><Period><AdaptationSet><Representation {rep_attrs}>{body}"
            "</Representation></AdaptationSet></Period></MPD>")


mpds = {
    "records": "<MPD type='dynamic' availabilityStartTime='x'><BaseURL>http://a/</BaseURL><Period>"
               "<AdaptationSet mimeType='audio/mp4' codecs='ec-3' lang='en'><Role schemeIdUri='r' value='main'/>"
               "<AudioChannelConfiguration schemeIdUri='c' value='F801'/>"
               "<SupplementalProperty schemeIdUri='tag:velor.com,2018:dash:EC3_ExtensionType:2018' value='JOC'/>"
               "<Representation id='0' bandwidth='96000' width='1' height='2'/></AdaptationSet></Period></MPD>",
    "timeline_repeat": rep("<SegmentTemplate media='$Number%05d$_$Time$' initialization='i$RepresentationID$'>"
                           "<SegmentTimeline><S t='0' d='100' r='2'/><S d='50'/><S t='1000' d='7' r='-1'/>"
                           "</SegmentTimeline></SegmentTemplate>", "mediaPresentationDuration='PT20S'"),
    "timeline_huge_repeat": rep("<SegmentTemplate media='$%010dNumber$' startNumber='4294967295'><SegmentTimeline>"
                                "<S t='0' d='1' r='9223372036854775806'/><S d='7' r='1'/></SegmentTimeline>"
                                "</SegmentTemplate>"),
    "duration": rep("<SegmentTemplate media='$Bandwidth%08d$/$Number$' duration='500' timescale='1000'/>",
                    "mediaPresentationDuration='P0Y0M0DT0H0M2.5S'"),
    "segment_list": rep("<BaseURL>all.mp4</BaseURL><SegmentList timescale='10' duration='20'>"
                        "<Initialization range='0-99'/><SegmentURL mediaRange='100-199'/>"
                        "<SegmentURL media='b.m4s'/></SegmentList>"),
    "segment_base": rep("<BaseURL>a.mp4</BaseURL><SegmentBase indexRange='800-1499'>"
                        "<Initialization sourceURL='i.mp4' range='0-799'/></SegmentBase>"),
    "inherited_template": "<MPD><Period start='PT1S'><SegmentTemplate media='p$Number$' duration='1'/>"
                          "<AdaptationSet><Representation id='v' bandwidth='1'/></AdaptationSet></Period>"
                          "<Period start='PT5S'/></MPD>",
    "entities_and_defaults": "<!DOCTYPE MPD [<!ENTITY m 'seg'><!ATTLIST Representation bandwidth CDATA '7'>]>"
                             + rep("<SegmentTemplate media='&m;$Number$' duration='1'/>", "",
                                   "id='v' mimeType='m' codecs='c'"),
    "laughs": "<!DOCTYPE MPD [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
              "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>]><MPD>&c;</MPD>",
    "truncated": rep("<SegmentTemplate media='x' duration='1'/>")[:60],
}
for name, text in mpds.items():
    (mpd_dir / f"{name}.mpd").write_text(text)
(mpd_dir / "utf16.mpd").write_bytes(b"\xff\xfe" + rep("<BaseURL>\u00e9.mp4</BaseURL>").encode("utf-16-le"))


def control(number, time, start_time, duration, repeat, start_number, flags, *texts):
    block = struct.pack(">QQQQqIB", number, time, start_time, duration, repeat, start_number, flags)
    return block + b"\0".join(t.encode("latin-1") for t in texts)


urls = {
    "number_width_after": control(7, 0, 0, 10, 3, 5, 0x20 | 0x40 | 0x30, "seg_$Number%05d$.m4s", "v", "800"),
    "number_width_before": control(7, 0, 0, 10, 3, 1, 0x40, "$%04dNumber$", "v", "1"),
    "time_timeline": control(1, 250, 100, 100, 2, 0, 0x20, "t$Time$_$Time%012d$", "a1", "5"),
    "open_repeat": control(1, 1 << 62, 0, 3, -1, 0, 0x10, "$RepresentationID$/$Bandwidth$/$Number$", "r", "64000"),
    "dollars_and_init": control(0, 0, 0, 1, 0, 0, 0x10 | 0x40, "a$$b$Number$", "x", "1"),
    "unknown_identifier": control(3, 3, 0, 1, 0, 0, 0, "x$Foo$", "v", "1"),
    "unclosed": control(3, 3, 0, 1, 0, 0, 0x40, "x$Number", "v", "1"),
    "huge_width": control(3, 3, 0, 1, 0, 0, 0, "$Time%0999999999d$", "v", "1"),
    "missing_values": control(3, 3, 0, 1, 0, 0, 0x0F, "$Number$$Time$$Bandwidth$$RepresentationID$", "v", "1"),
    "huge_numbers": control(2**64 - 1, 2**64 - 1, 2**63, 2**63, 2**62, 2**32 - 1, 0x60, "$Number$", "v", "1"),
}
for name, blob in urls.items():
    (url_dir / f"{name}.bin").write_bytes(blob)
