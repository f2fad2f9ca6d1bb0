// Call points of the PMT descriptor checks, the program checks and the PES
// checks. The rules themselves come in a later change: for now each
// function checks nothing, reports nothing and returns 0; the descriptor
// field records stay cleared and no frame count or frame duration is
// stored in the ES summary.
#include "ts_checks.h"

int ts_parse_eac3_descriptor(const uint8_t*, ts_eac3_descriptor_fields*)
{
    return 0;  // descriptor fields and rules come in a later change
}

int ts_parse_ac4_descriptor(const uint8_t*, ts_ac4_descriptor_fields*)
{
    return 0;  // descriptor fields and rules come in a later change
}

int ts_parse_hdr_descriptor(const uint8_t*, ts_hdr_descriptor_fields*)
{
    return 0;  // descriptor fields, report and rules come in a later change
}

int ts_check_program(ts_segment_ctx_t*, ts_demux_t*, ts_psi_t*)
{
    return 0;  // program and CODECS rules come in a later change
}

int ts_check_pes_start(ts_pes_t*, const uint8_t*, ts_demux_t*, ts_psi_t*)
{
    return 0;  // stream_id rules come in a later change
}

int ts_check_pes_pts_dts(ts_pes_t*)
{
    return 0;  // PTS/DTS order rule comes in a later change
}

int ts_check_pes_payload(ts_pes_t*, ts_demux_t*, ts_psi_t*)
{
    return 0;  // E-AC-3 and AC-4 payload rules come in a later change
}

vxp_es_parser_t* vxp_parser_for_pid(ts_demux_t*, uint32_t)
{
    return nullptr;  // parser instances are made by the payload rules
}
