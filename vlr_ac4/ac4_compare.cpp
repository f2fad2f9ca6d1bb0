// Comparison of an AC-4 frame's table of contents with the
// AC4SpecificBox (ETSI TS 103 190-2 Annex E against clause 6.2.1), shared
// by the MP4 validator and the HLS validator.
#include "ac4_compare.h"

#include "util.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>


// Row: the channel mode so far; column: the next substream's mode.
const int8_t superset_channel_mode[AC4_CHANNEL_MODE_COUNT][AC4_CHANNEL_MODE_COUNT] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 15},
    {5, 5, 5, 5, 6, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {6, 6, 6, 6, 6, 6, 6, 6, 8, 6, 10, 12, 12, 14, 14, 15},
    {7, 7, 7, 7, 8, 7, 6, 7, 8, 9, 10, 12, 12, 13, 14, 15},
    {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 10, 11, 12, 14, 14, 15},
    {9, 9, 9, 9, 10, 9, 10, 9, 9, 9, 10, 11, 12, 13, 14, 15},
    {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 12, 13, 14, 15},
    {11, 11, 11, 11, 12, 11, 12, 11, 12, 11, 12, 11, 13, 13, 14, 15},
    {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15},
    {13, 13, 13, 13, 14, 13, 14, 13, 14, 13, 14, 13, 14, 13, 14, 15},
    {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15},
    {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
};

namespace {

// Looks up the channel mask for a channel mode. Any mode outside 0..AC4_CHANNEL_MODE_COUNT-1,
// including the -1 that the presentation helpers return, gives 0, so it adds no bits when OR'ed
// and matches only an all-zero DSI mask.
uint32_t mask_of_mode(int mode)
{
    return (mode >= 0 && mode < AC4_CHANNEL_MODE_COUNT) ? chmode_2_channel_mask[mode] : 0;
}

// The mask of a 7.x.4 / 9.x.4 layout reduced to the speakers a substream
// (or a presentation) says it carries.
uint32_t reduce_mask(uint32_t mask, uint32_t centre, uint32_t back, uint32_t top)
{
    // A centre value of 0 clears bit 0x2. Any nonzero value leaves the mask as it is.
    if (centre == 0) {
        mask &= ~0x2u;
    }
    // A back value of 0 clears bit 0x8. Any nonzero value leaves it set.
    if (back == 0) {
        mask &= ~0x8u;
    }
    // A top value of 3 keeps both 0x10 and 0x20. Any other value is shifted into those bits and
    // ANDed in, with every bit outside 0x30 kept. Example: top 1 gives 0x10 | ~0x30, which keeps
    // 0x10 and clears 0x20. Top 2 keeps only 0x20, and top 0 clears both.
    if (top != 3) {
        mask &= (top << 4) | ~0x30u;
    }
    return mask;
}

// Resolves the presentation's m-th group reference into the TOC's shared substream_groups array.
// It returns null when m is past group_index or when the stored index is out of range, so callers
// skip or report instead of indexing out of bounds.
const ac4_toc_substream_group_t* group_at(const ac4_toc_t* toc, const ac4_toc_presentation_v1_t* p, uint32_t m)
{
    if (m >= p->group_index.size() || p->group_index[m] >= toc->substream_groups.size()) {
        return nullptr;
    }
    return &toc->substream_groups[p->group_index[m]];
}

// Folds the next substream's mode into the running mode. A running value of -1 (nothing yet) or
// one above 15 is replaced by next. Otherwise the superset table entry at [running][next] is
// taken, e.g. running 4 with next 5 gives 6. A next above 15 leaves a valid running mode
// unchanged.
void combine(int* mode, int next)
{
    if (*mode == -1 || *mode > 15) {
        *mode = next;
    } else if (next <= 15) {
        *mode = superset_channel_mode[*mode][next];
    }
}

}  // namespace

// Derives the presentation's channel mode from its first n_groups_for_ch_mode groups, combining
// every substream's ch_mode through the superset table. Null or empty groups are skipped. A
// non-empty group that is not channel coded makes the result -1, and so does finding no
// channel-coded substream at all.
int ac4_pres_ch_mode(const ac4_toc_t* toc, const ac4_toc_presentation_v1_t* p)
{
    bool objects = false;
    int mode = -1;
    for (uint32_t m = 0; m < p->n_groups_for_ch_mode; ++m) {
        const ac4_toc_substream_group_t* g = group_at(toc, p, m);
        if (g == nullptr || g->substreams.empty()) {
            continue;
        }
        if (!g->b_channel_coded) {
            objects = true;
            continue;
        }
        for (const ac4_toc_substream_t& s : g->substreams) {
            combine(&mode, s.ch_mode);
        }
    }
    // Object content wins: even with a combined channel mode, any object group gives -1.
    if (objects || mode == -1) {
        return -1;
    }
    // For presentation_version 2, a combined mode of 5 or 6 is reported as 1.
    if ((mode == 5 || mode == 6) && p->presentation_version == 2) {
        return 1;
    }
    return mode;
}

// Derives the core channel mode over the same groups. Channel-coded substreams with mode 11 or 13
// contribute 5, and those with 12 or 14 contribute 6; other channel modes contribute nothing. An
// object substream with both b_ajoc and b_static_dmx contributes 4 with LFE or 3 without. Any
// other object substream forces -1. Example: one channel substream of mode 13 plus a
// static-downmix A-JOC substream with LFE combine 5 and 4 into 6.
int ac4_pres_ch_mode_core(const ac4_toc_t* toc, const ac4_toc_presentation_v1_t* p)
{
    bool objects = false;
    int mode = -1;
    for (uint32_t m = 0; m < p->n_groups_for_ch_mode; ++m) {
        const ac4_toc_substream_group_t* g = group_at(toc, p, m);
        if (g == nullptr || g->substreams.empty()) {
            continue;
        }
        for (const ac4_toc_substream_t& s : g->substreams) {
            int core = -1;
            if (g->b_channel_coded) {
                if (s.ch_mode == 11 || s.ch_mode == 13) {
                    core = 5;
                } else if (s.ch_mode == 12 || s.ch_mode == 14) {
                    core = 6;
                }
            } else if (s.b_ajoc && s.b_static_dmx) {
                core = s.b_lfe ? 4 : 3;
            } else {
                objects = true;
            }
            if (core != -1) {
                combine(&mode, core);
            }
        }
    }
    // With no contributing substream, mode stays -1, so -1 means either no core or non-downmixed
    // objects.
    return objects ? -1 : mode;
}

// Builds the object-assignment bits that compare_v1 matches against the DSI's
// objects_assignment_mask. Its HLS messages name 8 as bed, 4 as dynamic and 2 as ISF objects. With
// A-JOC the umx assignment decides: dynamic-only gives 4; otherwise 2 for ISF or 8 for bed, plus 4
// when more signals follow. Without A-JOC, the first of dynamic, bed or ISF that is set picks a
// single bit, and none gives 0.
uint8_t ac4_object_flags(const ac4_toc_substream_t* s)
{
    uint8_t flags = 0;
    if (s->b_ajoc) {
        const ac4_toc_bed_dyn_obj_t& a = s->umx_assignment;
        if (a.b_dyn_objects_only) {
            flags = 4;
        } else {
            // Example: A-JOC, not ISF, with b_more_signals gives 8 | 4 = 12.
            flags = a.b_isf ? 2 : 8;
            if (a.b_more_signals) {
                flags |= 4;
            }
        }
    } else if (s->b_dynamic_objects) {
        flags = 4;
    } else if (s->b_bed_objects) {
        flags = 8;
    } else if (s->b_isf) {
        flags = 2;
    }
    return flags;
}

// Returns the table mask for the substream's ch_mode. Modes 11 to 14 are reduced by the
// substream's own centre, four-back and top flags; other modes are returned unchanged, and
// out-of-range modes give 0.
uint32_t ac4_substream_channel_mask(const ac4_toc_substream_t* s)
{
    uint32_t mask = mask_of_mode(s->ch_mode);
    if (s->ch_mode >= 11 && s->ch_mode <= 14) {
        mask = reduce_mask(mask, s->b_centre_present, s->b_4_back_channels_present, s->top_channels_present);
    }
    return mask;
}

namespace {

// One comparison run: counted differences add up, stopping ones end it.
struct compare_t {
    // Held by reference, so a compare_t must not outlive the dsi and toc given to
    // ac4_toc_compare_for.
    const ac4_dsi_t& dsi;
    const ac4_toc_t& toc;
    // Set for the HLS caller. It changes some message wording, turns several stopping checks into
    // counted ones and relaxes the n_presentations and substream-mask rules.
    bool hls;
    // run_compare returns 1 when this is nonzero after all presentations were compared.
    int count = 0;
};

// The language tag bytes both records hold; a length difference is the
// byte-count check's finding. (A serialized TOC tag carries one 16-bit
// chunk per frame, so its callers skip both checks.)
bool tag_bytes_equal(const std::vector<uint8_t>& dsi_bytes, uint32_t n, const ac4_toc_content_type_t& c)
{
    // Compares only the first min(n, DSI bytes, TOC bytes) bytes. For example, n 3 with two TOC
    // bytes compares two bytes and can still return true, leaving the length difference to the
    // byte-count check. A zero n or an empty vector compares as equal.
    const size_t common = std::min<size_t>({n, dsi_bytes.size(), c.language_tag_bytes.size()});
    return std::equal(dsi_bytes.begin(), dsi_bytes.begin() + common, c.language_tag_bytes.begin());
}

// Version-1 DSI presentation l against a version-1 TOC presentation.
// false when a stopping difference ended the comparison.
bool compare_v1(compare_t& c, uint32_t l, const ac4_presentation_dsi_t& dp, const ac4_toc_presentation_v1_t& tp)
{
    // Counted checks report and continue. Returning false makes run_compare give 1 at once,
    // skipping all later presentations.
    const ac4_presentation_v1_dsi_t& d = dp.v1;
    const ac4_toc_t& toc = c.toc;
    const int li = static_cast<int>(l);
    // Every message here takes the presentation index as its only argument.
    auto counted = [&](bool differs, const char* fmt) {
        if (differs) {
            sv_report(fmt, li);
            ++c.count;
        }
    };

    // Checked first: a single-substream-group presentation must declare config 31. On a mismatch
    // the comparison stops without adding to the count.
    if (tp.b_single_substream_group == 1 && d.presentation_config_v1 != 31) {
        sv_report("ERROR: if the b_single_substream_group element is set to 1, the presentation_config_v1 element "
                   "value of presentation %d shall be set to 0x1f",
                   li);
        return false;
    }
    counted(d.mdcompat != tp.mdcompat, "ERROR: mdcompat of presentation %d info in dsi does not match in toc.");
    // The same field is checked for both callers; only the message wording differs.
    counted(d.b_presentation_id != tp.b_presentation_id,
            c.hls ? "ERROR: b_presentation_id of presentation %d info in dsi does not match in toc."
                  : "ERROR: b_presentation_group_index of presentation %d info in dsi does not match in toc.");
    counted(d.presentation_id != tp.presentation_id,
            c.hls ? "ERROR: presentation_id of presentation %d info in dsi does not match in toc."
                  : "ERROR: presentation_group_index of presentation %d info in dsi does not match in toc.");

    // Expected multiply info from the frame rate index. Indexes 0, 1 and 7 to 9 take b_multiplier
    // as 0 or 1. Indexes 2 to 4 give 2 when multiplier_bit is also set and 1 otherwise. Every
    // other index expects 0. Example: index 3 with both bits set expects 2.
    uint32_t multiply = 0;
    if (toc.frame_rate_index <= 1 || (toc.frame_rate_index >= 7 && toc.frame_rate_index <= 9)) {
        multiply = tp.b_multiplier ? 1 : 0;
    } else if (toc.frame_rate_index >= 2 && toc.frame_rate_index <= 4) {
        multiply = tp.b_multiplier ? (tp.multiplier_bit ? 2 : 1) : 0;
    }
    counted(d.dsi_frame_rate_multiply_info != multiply,
            "ERROR: frame_rate_multiply_info of presentation %d info in dsi does not match in toc.");
    // Expected fraction info. Indexes 5 to 9 take b_frame_rate_fraction directly. Indexes 10 to 12
    // give 2 when the fraction is 4 and 1 otherwise. Example: index 11 with only
    // b_frame_rate_fraction set expects 1. Other indexes expect 0.
    uint32_t fraction = 0;
    if (toc.frame_rate_index >= 5 && toc.frame_rate_index <= 9) {
        fraction = tp.b_frame_rate_fraction;
    } else if (toc.frame_rate_index >= 10 && toc.frame_rate_index <= 12) {
        fraction = tp.b_frame_rate_fraction ? (tp.b_frame_rate_fraction_is_4 ? 2 : 1) : 0;
    }
    counted(d.dsi_frame_rate_fraction_info != fraction,
            "ERROR: frame_rate_fraction_info of presentation %d info in dsi does not match in toc.");
    counted(d.presentation_emdf_version != tp.emdf.emdf_version,
            "ERROR: presentation_emdf_version of presentation %d info in dsi does not match in toc.");
    // Only the low 8 bits of the DSI key id are compared.
    counted((d.presentation_key_id & 0xFF) != tp.emdf.key_id,
            "ERROR: presentation_key_id of presentation %d info in dsi does not match in toc.");

    // Both derived modes are computed once and reused by the channel-coded, mask and core checks
    // below.
    const int pres_ch_mode = ac4_pres_ch_mode(&toc, &tp);
    const int core_mode = ac4_pres_ch_mode_core(&toc, &tp);
    // In HLS mode checks 9, 10 and 13 count instead of stopping.
    auto stop_or_count = [&](bool differs, const char* fmt) {
        // An equal field continues. A difference is reported and counted, and then the return
        // value is c.hls, so the MP4 caller stops here.
        if (!differs) {
            return true;
        }
        sv_report(fmt, li);
        ++c.count;
        return c.hls;
    };
    // The DSI must claim channel coding exactly when a channel mode was derived, i.e. no object
    // groups and at least one channel-coded substream.
    if (!stop_or_count(d.b_presentation_channel_coded != (pres_ch_mode != -1 ? 1 : 0),
                       "ERROR: b_presentation_channel_coded of presentation %d info in dsi does not match in toc.")) {
        return false;
    }
    if (d.b_presentation_channel_coded) {
        const bool mode_differs = d.dsi_presentation_ch_mode != pres_ch_mode;
        const bool groups_differ = d.n_substream_groups != tp.n_substream_groups;
        // HLS reports and counts each difference and carries on. MP4 reports only the mode message
        // when both differ, adds nothing to the count and stops.
        if (c.hls) {
            stop_or_count(mode_differs,
                          "ERROR: presentation_ch_mode of presentation %d info in dsi does not match in toc.");
            stop_or_count(groups_differ,
                          "ERROR: n_substream_groups of presentation %d info in dsi does not match in toc");
        } else if (mode_differs || groups_differ) {
            sv_report(mode_differs ? "ERROR: presentation_ch_mode of presentation %d info in dsi does not match in toc."
                                    : "ERROR: n_substream_groups of presentation %d info in dsi does not match in toc",
                       li);
            return false;
        }
        // Modes outside 11 to 14 expect the plain table mask of the derived mode.
        uint32_t expected_mask = mask_of_mode(pres_ch_mode);
        if (pres_ch_mode >= 11 && pres_ch_mode <= 14) {
            uint32_t back = 0;
            uint32_t centre = 0;
            uint32_t top = 0;
            bool any = false;
            // Takes the maximum of each flag over every substream of every resolved group, so a
            // flag set in any substream counts for the presentation. A resolved but empty group
            // still sets any.
            for (uint32_t m = 0; m < tp.n_groups_for_ch_mode; ++m) {
                const ac4_toc_substream_group_t* g = group_at(&toc, &tp, m);
                if (g == nullptr) {
                    continue;
                }
                any = true;
                for (const ac4_toc_substream_t& s : g->substreams) {
                    back = std::max<uint32_t>(back, s.b_4_back_channels_present);
                    centre = std::max<uint32_t>(centre, s.b_centre_present);
                    top = std::max<uint32_t>(top, s.top_channels_present);
                }
            }
            // Top channel pairs: 0 when no group resolved or top is 0, 2 when top is 3, and 1 for
            // top 1 or 2. Example: substreams with top 1 and 2 give a maximum of 2, so one pair.
            const uint32_t pairs = (!any || top == 0) ? 0 : (top == 3 ? 2 : 1);
            counted(d.pres_b_4_back_channels_present != back,
                    "ERROR: pres_b_4_back_channels_present of presentation %d info in dsi does not match in toc.");
            counted(d.pres_top_channel_pairs != pairs,
                    "ERROR: pres_top_channel_pairs of presentation %d info in dsi does not match "
                    "top_channels_present in toc.");
            // The expected mask here starts from the DSI's own declared mode, not from
            // pres_ch_mode, and is then reduced by the aggregated flags.
            expected_mask = reduce_mask(mask_of_mode(d.dsi_presentation_ch_mode), centre, back, top);
        }
        if (!stop_or_count(d.presentation_channel_mask_v1 != expected_mask,
                           "ERROR: presentation_channel_mask of presentation %d info in dsi does not match "
                           "pre_channel_mask in toc.")) {
            return false;
        }
    }
    // The core differs only when a core mode exists and is not the derived channel mode. Example:
    // pres 13 with core 5 gives true; core -1 gives false.
    const bool core_differs = core_mode != -1 && core_mode != pres_ch_mode;
    counted(d.b_presentation_core_differs != (core_differs ? 1 : 0),
            "ERROR: b_presentation_core_differs of presentation %d info in dsi does not match the result of "
            "\"pres_ch_mode_core != -1\" in toc.");
    // Only checked when the DSI sets the flag, so a DSI that clears it skips this check.
    if (d.b_presentation_core_differs) {
        counted(d.b_presentation_core_channel_coded != (core_differs ? 1 : 0),
                "ERROR: b_presentation_core_channel_coded of presentation %d info in dsi does not match the result "
                "of \"pres_ch_mode_core != -1\" in toc.");
    }
    if (d.b_presentation_core_channel_coded) {
        // The DSI stores the core mode minus 3, so adding 3 recovers it: a stored 2 matches core
        // 5. Equal modes expect -1.
        const int expected_core = core_mode == pres_ch_mode ? -1 : core_mode;
        counted(d.dsi_presentation_channel_mode_core + 3 != expected_core,
                "ERROR: dsi_presentation_channel_mode_core of presentation %d info in dsi does not match the result "
                "of \"pres_ch_mode_core - 3\" in toc.");
    }
    counted(d.b_presentation_filter != tp.b_presentation_filter,
            "ERROR: b_presentation_filter of presentation %d info in dsi does not match in toc.");
    if (d.b_presentation_filter) {
        counted(d.b_enable_presentation != tp.b_enable_presentation,
                "ERROR: b_enable_presentation of presentation %d info in dsi does not match in toc.");
        // Any nonzero filter byte count is counted, whatever the TOC holds.
        counted(d.n_filter_bytes != 0, "ERROR: n_filter_bytes of presentation %d info in dsi should be 0.");
    }
    // b_multi_pid is compared only for presentations that are not single-substream-group.
    if (tp.b_single_substream_group != 1) {
        counted(d.b_multi_pid != tp.b_multi_pid,
                "ERROR: b_multi_pid of presentation %d info in dsi does not match in toc.");
    }
    // A version-2 presentation expects b_pre_virtualized 1; for HLS this applies only to the first
    // DSI presentation. Every other case expects the TOC's flag.
    const bool version2_expects_one = c.hls ? (l == 0 && dp.presentation_version == 2) : dp.presentation_version == 2;
    const uint32_t expected_pre_virtualized = version2_expects_one ? 1 : tp.b_pre_virtualized;
    counted(d.b_pre_virtualized != expected_pre_virtualized,
            "ERROR: b_pre_virtualized of presentation %d info in dsi does not match in toc.");
    counted(d.b_add_emdf_substreams != tp.b_add_emdf_substreams,
            "ERROR: b_add_emdf_substreams of presentation %d info in dsi does not match in toc.");
    // Stops when the counts differ or the DSI lists more EMDF entries than the TOC. This keeps the
    // tp.emdf_list[i] reads below within range.
    if (d.n_add_emdf_substreams != tp.n_add_emdf_substreams || d.emdf.size() > tp.emdf_list.size()) {
        sv_report("ERROR: n_add_emdf_substreams of presentation %d info in dsi does not match in toc.", li);
        return false;
    }
    for (size_t i = 0; i < d.emdf.size(); ++i) {
        if (d.emdf[i].substream_emdf_version != tp.emdf_list[i].emdf_version) {
            sv_report("ERROR: emdf_version of emdf substream %d of presentation %d info in dsi does not match in toc.",
                       static_cast<int>(i), li);
            ++c.count;
        }
        if ((d.emdf[i].substream_key_id & 0xFF) != tp.emdf_list[i].key_id) {
            sv_report("ERROR: key_id of emdf substream %d of presentation %d info in dsi does not match in toc.",
                       static_cast<int>(i), li);
            ++c.count;
        }
    }

    // Walks the DSI's groups in order. Each must resolve through the presentation's group_index,
    // or the comparison stops with the group-count message.
    for (uint32_t m = 0; m < d.substream_groups.size(); ++m) {
        const ac4_substream_group_dsi_t& dg = d.substream_groups[m];
        const ac4_toc_substream_group_t* tg = group_at(&toc, &tp, m);
        const int mi = static_cast<int>(m);
        if (tg == nullptr) {
            sv_report("ERROR: n_substream_groups of presentation %d info in dsi does not match in toc", li);
            return false;
        }
        // These messages take the group index first, then the presentation index.
        auto group_counted = [&](bool differs, const char* fmt) {
            if (differs) {
                sv_report(fmt, mi, li);
                ++c.count;
            }
        };
        group_counted(dg.b_substreams_present != tg->b_substreams_present,
                      "ERROR: b_substreams_present of group %d of presentation %d info in dsi does not match in toc.");
        group_counted(dg.b_hsf_ext != tg->b_hsf_ext,
                      "ERROR: b_hsf_ext of group %d of presentation %d info in dsi does not match in toc.");
        group_counted(dg.b_channel_coded != tg->b_channel_coded,
                      "ERROR: b_channel_coded of group %d of presentation %d info in dsi does not match in toc.");
        // The DSI's n_substreams is matched against the TOC's n_lf_substreams. The size test keeps
        // tg->substreams[j] within range for every DSI substream.
        if (dg.n_substreams != tg->n_lf_substreams || dg.substreams.size() > tg->substreams.size()) {
            sv_report("ERROR: n_substreams of group %d of presentation %d info in dsi does not match in toc.", mi,
                       li);
            return false;
        }
        for (uint32_t j = 0; j < dg.substreams.size(); ++j) {
            const ac4_group_substream_dsi_t& ds = dg.substreams[j];
            const ac4_toc_substream_t& ts = tg->substreams[j];
            const int ji = static_cast<int>(j);
            // These messages take the substream, group and presentation indexes, in that order.
            auto sub_counted = [&](bool differs, const char* fmt) {
                if (differs) {
                    sv_report(fmt, ji, mi, li);
                    ++c.count;
                }
            };
            // Expected sf multiplier: 0 without b_sf_multiplier, otherwise sf_multiplier + 1, e.g.
            // a TOC value of 1 expects 2.
            const uint32_t sf = ts.b_sf_multiplier ? ts.sf_multiplier + 1u : 0u;
            sub_counted(ds.dsi_sf_multiplier != sf,
                        "ERROR: dsi_sf_multiplier of substream %d of group %d of presentation %d info in dsi does "
                        "not match in toc.");
            if (dg.b_channel_coded) {
                const uint32_t derived = ac4_substream_channel_mask(&ts);
                // Three cases apply. HLS with differing presentation counts expects 1 for every
                // channel-coded substream. A version-2 presentation whose derived mask is 0xF also
                // expects 1. Everything else expects the derived mask.
                if (c.hls && c.dsi.n_presentations != c.toc.n_presentations) {
                    sub_counted(ds.dsi_substream_channel_mask != 1,
                                "ERROR: dsi_substream_channel_mask of substream %d of group %d of presentation %d "
                                "info in dsi does not match in toc.");
                } else if (dp.presentation_version == 2 && derived == 0xF) {
                    sub_counted(ds.dsi_substream_channel_mask != 1,
                                "ERROR: IMS dsi_substream_channel_mask of substream %d of group %d of presentation "
                                "%d info in dsi does not eqaul to 1.");
                } else {
                    sub_counted(ds.dsi_substream_channel_mask != derived,
                                "ERROR: dsi_substream_channel_mask of substream %d of group %d of presentation %d "
                                "info in dsi does not match in toc.");
                }
            } else {
                sub_counted(ds.b_ajoc != ts.b_ajoc,
                            "ERROR: b_ajoc of substream %d of group %d of presentation %d info in dsi does not "
                            "match in toc.");
                // The downmix fields are compared only when the DSI sets b_ajoc, and
                // n_dmx_objects_minus1 only when the downmix is not static.
                if (ds.b_ajoc) {
                    sub_counted(ds.b_static_dmx != ts.b_static_dmx,
                                "ERROR: b_static_dmx of substream %d of group %d of presentation %d info in dsi "
                                "does not match in toc.");
                    if (!ds.b_static_dmx) {
                        sub_counted(ds.n_dmx_objects_minus1 != ts.n_fullband_dmx_signals_minus1,
                                    "ERROR: n_dmx_objects_minus1 of substream %d of group %d of presentation %d "
                                    "info in dsi does not match in toc.");
                    }
                    sub_counted(ds.n_umx_objects_minus1 != ts.n_fullband_upmix_signals_minus1,
                                "ERROR: n_umx_objects_minus1 of substream %d of group %d of presentation %d info "
                                "in dsi does not match in toc.");
                }
                const uint8_t flags = ac4_object_flags(&ts);
                // Only bits 0x2, 0x4 and 0x8 of the DSI mask take part. Example: a DSI value of
                // 0x9 becomes 0x8, which matches a bed-only substream's flags.
                const uint8_t dsi_flags = ds.objects_assignment_mask & 0xE;
                // HLS counts each differing bit separately, so one substream can add up to three.
                // MP4 adds at most one.
                if (c.hls) {
                    sub_counted((dsi_flags & 8) != (flags & 8),
                                "ERROR: b_substream_contains_bed_objects of substream %d of group %d of "
                                "presentation %d info in dsi does not match in toc.");
                    sub_counted((dsi_flags & 4) != (flags & 4),
                                "ERROR: b_substream_contains_dynamic_objects of substream %d of group %d of "
                                "presentation %d info in dsi does not match in toc.");
                    sub_counted((dsi_flags & 2) != (flags & 2),
                                "ERROR: b_substream_contains_ISF_objects of substream %d of group %d of "
                                "presentation %d info in dsi does not match in toc.");
                } else {
                    sub_counted(dsi_flags != flags,
                                "ERROR: objects_assignment_mask of substream %d of group %d of presentation %d "
                                "info in dsi does not match in toc.");
                }
            }
        }
        // Content fields are checked only when the DSI group declares them. The flag comparison
        // then catches a TOC group without content info.
        if (dg.b_content_type) {
            group_counted(dg.b_content_type != tg->b_content_type,
                          "ERROR: b_content_type of group %d of presentation %d info in dsi does not match in toc.");
            group_counted(dg.content_classifier != tg->content.content_classifier,
                          "ERROR: content_classifier of group %d of presentation %d info in dsi does not match in "
                          "toc.");
            // A language-indicator mismatch stops the comparison, unlike the other content checks.
            if (dg.b_language_indicator != tg->content.b_language_indicator) {
                sv_report("ERROR: b_language_indicator of group %d of presentation %d info in dsi does not match "
                           "in toc.",
                           mi, li);
                return false;
            }
            // Serialized TOC tags skip both tag checks, as explained above tag_bytes_equal.
            if (dg.b_language_indicator && !tg->content.b_serialized_language_tag) {
                group_counted(dg.n_language_tag_bytes != tg->content.n_language_tag_bytes,
                              "ERROR: n_language_tag_bytes of group %d of presentation %d info in dsi does not "
                              "match in toc.");
                group_counted(!tag_bytes_equal(dg.language_tag_bytes, dg.n_language_tag_bytes, tg->content),
                              "ERROR:language_tag_bytes of group %d of presentation %d info in dsi does not match "
                              "in toc.");
            }
        }
    }
    return true;
}

// Version-0 DSI presentation l against a version-0 TOC presentation.
bool compare_v0(compare_t& c, uint32_t l, const ac4_presentation_dsi_t& dp, const ac4_toc_presentation_v0_t& tp)
{
    // Same order as compare_v1 at the presentation level, but substreams are listed directly with
    // no groups, and there is no fraction check.
    const ac4_presentation_v0_dsi_t& d = dp.v0;
    const int li = static_cast<int>(l);
    auto counted = [&](bool differs, const char* fmt) {
        if (differs) {
            sv_report(fmt, li);
            ++c.count;
        }
    };
    counted(d.mdcompat != tp.mdcompat, "ERROR: mdcompat of presentation %d info in dsi does not match in toc.");
    counted(d.b_presentation_id != tp.b_presentation_id,
            "ERROR: b_presentation_group_index of presentation %d info in dsi does not match in toc.");
    counted(d.presentation_id != tp.presentation_id,
            "ERROR: presentation_group_index of presentation %d info in dsi does not match in toc.");
    // Multiply info follows the same frame-rate-index rule as compare_v1.
    const uint8_t fri = c.toc.frame_rate_index;
    uint32_t multiply = 0;
    if (fri <= 1 || (fri >= 7 && fri <= 9)) {
        multiply = tp.b_multiplier ? 1 : 0;
    } else if (fri >= 2 && fri <= 4) {
        multiply = tp.b_multiplier ? (tp.multiplier_bit ? 2 : 1) : 0;
    }
    counted(d.dsi_frame_rate_multiply_info != multiply,
            "ERROR: frame_rate_multiply_info of presentation %d info in dsi does not match in toc.");
    counted(d.presentation_emdf_version != tp.emdf.emdf_version,
            "ERROR: presentation_emdf_version of presentation %d info in dsi does not match in toc.");
    counted((d.presentation_key_id & 0xFF) != tp.emdf.key_id,
            "ERROR: presentation_key_id of presentation %d info in dsi does not match in toc.");
    // The expected mask is the OR of every TOC substream's table mask; a presentation without
    // substreams expects 0.
    uint32_t mask = 0;
    for (const ac4_toc_substream_v0_t& s : tp.substreams) {
        mask |= mask_of_mode(s.channel_mode);
    }
    counted(d.presentation_channel_mask != mask,
            "ERROR: presentation_channel_mask of presentation %d info in dsi does not match in toc");
    counted(d.b_hsf_ext != tp.b_hsf_ext, "ERROR: b_hsf_ext of presentation %d info in dsi does not match in toc.");
    // For HLS, presentation_config 2 requires b_pre_virtualized 1 whatever the TOC holds.
    if (c.hls && d.presentation_config == 2) {
        counted(d.b_pre_virtualized != 1, "ERROR: b_pre_virtualized of presentation %d (IMS) info should be 1.");
    } else {
        counted(d.b_pre_virtualized != tp.b_pre_virtualized,
                "ERROR: b_pre_virtualized of presentation %d info in dsi does not match in toc.");
    }
    counted(d.b_add_emdf_substreams != tp.b_add_emdf_substreams,
            "ERROR: b_add_emdf_substreams of presentation %d info in dsi does not match in toc.");
    // Stops on a count mismatch, or when the DSI holds more entries than the TOC, so the reads of
    // tp.emdf_list[m] below stay in range.
    if (d.n_add_emdf_substreams != tp.n_add_emdf_substreams || d.emdf.size() > tp.emdf_list.size()) {
        sv_report("ERROR: n_add_emdf_substreams of presentation %d info in dsi does not match in toc.", li);
        return false;
    }
    for (size_t m = 0; m < d.emdf.size(); ++m) {
        if (d.emdf[m].substream_emdf_version != tp.emdf_list[m].emdf_version) {
            sv_report("ERROR: substream_emdf_version of emdf_substreams %d of presentation %d info in dsi does not "
                       "match in toc.",
                       static_cast<int>(m), li);
            ++c.count;
        }
        if ((d.emdf[m].substream_key_id & 0xFF) != tp.emdf_list[m].key_id) {
            sv_report("ERROR: substream_key_id of emdf_substreams %d of presentation %d info in dsi does not match "
                       "in toc.",
                       static_cast<int>(m), li);
            ++c.count;
        }
    }
    for (uint32_t j = 0; j < d.substreams.size(); ++j) {
        const ac4_substream_dsi_t& ds = d.substreams[j];
        const int ji = static_cast<int>(j);
        auto sub_counted = [&](bool differs, const char* fmt) {
            if (differs) {
                sv_report(fmt, ji, li);
                ++c.count;
            }
        };
        // When the DSI lists more substreams than the TOC, one difference is counted and the
        // remaining DSI substreams are skipped.
        if (j >= tp.substreams.size()) {
            // The frame describes fewer substreams than the DSI.
            sub_counted(true, "ERROR: channel_mode of substream %d of presentation %d info in dsi does not match in "
                              "toc.");
            break;
        }
        const ac4_toc_substream_v0_t& ts = tp.substreams[j];
        sub_counted(ds.channel_mode != ts.channel_mode,
                    "ERROR: channel_mode of substream %d of presentation %d info in dsi does not match in toc.");
        // Same rule as compare_v1: 0 without the flag, otherwise sf_multiplier + 1.
        const uint32_t sf = ts.b_sf_multiplier ? ts.sf_multiplier + 1u : 0u;
        sub_counted(ds.dsi_sf_multiplier != sf,
                    "ERROR: sf_multiplier of substream %d of presentation %d info in dsi does not match in toc.");
        sub_counted(ds.b_substream_bitrate_indicator != ts.b_bitrate_info,
                    "ERROR: b_bitrate_indicator of substream %d of presentation %d info in dsi does not match in "
                    "toc.");
        sub_counted(ds.substream_bitrate_indicator != ts.bitrate_indicator,
                    "ERROR: bitrate_indicator of substream %d of presentation %d info in dsi does not match in toc.");
        sub_counted(ds.add_ch_base != ts.add_ch_base,
                    "ERROR: add_ch_base of substream %d of presentation %d info in dsi does not match in toc.");
        sub_counted(ds.b_content_type != ts.b_content_type,
                    "ERROR: b_content_type of substream %d of presentation %d info in dsi does not match in toc.");
        if (ds.b_content_type) {
            sub_counted(ds.content_classifier != ts.content.content_classifier,
                        "ERROR: content_classifier of substream %d of presentation %d info in dsi does not match in "
                        "toc.");
            // This one message is reused for both the indicator and the tag byte count
            // differences.
            const char* lang = "ERROR: b_language_indicator of substream %d of presentation %d info in dsi does not "
                               "match in toc.";
            sub_counted(ds.b_language_indicator != ts.content.b_language_indicator, lang);
            if (ds.b_language_indicator && !ts.content.b_serialized_language_tag) {
                sub_counted(ds.n_language_tag_bytes != ts.content.n_language_tag_bytes, lang);
                // A tag byte mismatch stops the comparison here, whereas compare_v1 only counts
                // it.
                if (!tag_bytes_equal(ds.language_tag_bytes, ds.n_language_tag_bytes, ts.content)) {
                    sv_report("ERROR: language_tag_bytes of substream %d of presentation %d info in dsi does not "
                               "match in toc.",
                               ji, li);
                    return false;
                }
            }
        }
    }
    return true;
}

// Header checks run first, and most return 1 at once. Only short_program_id is counted. Then each
// DSI presentation is compared with a TOC presentation. The result is 1 when anything stopped the
// run or was counted, and 0 otherwise.
int run_compare(compare_t& c)
{
    const ac4_dsi_t& dsi = c.dsi;
    const ac4_toc_t& toc = c.toc;
    // Any dsi_version other than 1 ends the comparison.
    if (dsi.dsi_version != 1) {
        sv_report("ERROR: dsi_version in dsi should be 1 in toc.");
        return 1;
    }
    if (dsi.frame_rate_index != toc.frame_rate_index) {
        // The TOC value is passed first, then the DSI value. HLS reports this through
        // report_printf with an explicit newline.
        findings_note_values(std::to_string(toc.frame_rate_index), std::to_string(dsi.frame_rate_index));
        if (c.hls) {
            report_printf("ERROR: frame_rate_index in dsi does not match in toc.\n");
        } else {
            sv_report("ERROR: frame_rate_index in dsi does not match in toc.");
        }
        return 1;
    }
    // The first presentation's version comes from the version-1 list when it has entries,
    // otherwise from the version-0 list, and otherwise is 0.
    uint32_t first_version = 0;
    if (!toc.presentations_v1.empty()) {
        first_version = toc.presentations_v1[0].presentation_version;
    } else if (!toc.presentations_v0.empty()) {
        first_version = toc.presentations_v0[0].presentation_version;
    }
    // MP4 requires a TOC with a single version-2 presentation to be paired with a DSI listing two;
    // otherwise the counts must be equal. HLS accepts equal counts, or any count when the DSI's
    // bitstream_version is 2.
    const bool toc_single_v2 = toc.n_presentations == 1 && first_version == 2;
    bool n_ok = false;
    if (c.hls) {
        n_ok = dsi.n_presentations == toc.n_presentations || dsi.bitstream_version == 2;
    } else {
        n_ok = toc_single_v2 ? dsi.n_presentations == 2 : dsi.n_presentations == toc.n_presentations;
    }
    if (!n_ok) {
        sv_report("ERROR: n_presentations in dsi does not match in toc.");
        return 1;
    }
    // The TOC's short_program_id is truncated to 16 bits before comparing. This is the only header
    // difference that is counted rather than stopping.
    if (dsi.short_program_id != static_cast<uint16_t>(toc.short_program_id)) {
        findings_note_values(std::to_string(toc.short_program_id), std::to_string(dsi.short_program_id));
        sv_report("ERROR: short_program_id in dsi does not match in toc.");
        ++c.count;
    }
    if (dsi.b_uuid != toc.b_program_uuid_present) {
        findings_note_values(std::to_string(toc.b_program_uuid_present), std::to_string(dsi.b_uuid));
        sv_report("ERROR: b_uuid in dsi does not match in toc.");
        return 1;
    }
    if (dsi.b_uuid) {
        // Each of the 8 DSI 16-bit words is split into a high and a low byte and compared with TOC
        // bytes 2k and 2k+1. Example: word 0x1234 must match 0x12 followed by 0x34.
        for (int k = 0; k < 8; ++k) {
            if (toc.program_uuid[2 * k] != (dsi.program_uuid[k] >> 8) ||
                toc.program_uuid[2 * k + 1] != (dsi.program_uuid[k] & 0xFF)) {
                sv_report("ERROR: program_uuid in dsi does not match in toc.");
                return 1;
            }
        }
    }

    for (uint32_t l = 0; l < dsi.presentations.size(); ++l) {
        const ac4_presentation_dsi_t& dp = dsi.presentations[l];
        const int li = static_cast<int>(l);
        // These HLS-only version consistency checks are counted and never stop the run.
        if (c.hls) {
            if ((toc.bitstream_version == 1 || toc.bitstream_version == 2) && dp.presentation_version != 1 &&
                dp.presentation_version != 2) {
                sv_report("ERROR: presentation %d version should be 1 or 2 while bitstream version is 1 or 2.", li);
                ++c.count;
            }
            if (dp.presentation_version != 0 && toc.bitstream_version < 2) {
                sv_report("ERROR: bitstream_version should be bigger than 1 while version of presentation %d is 1.",
                           li);
                ++c.count;
            }
        }
        // The TOC presentation to compare with: l, or in HLS mode the first
        // one when the DSI lists more presentations than the frame.
        const uint32_t t = (c.hls && l >= toc.n_presentations) ? 0 : l;
        // Version 0 uses the version-0 TOC list. Every other version, 2 included, uses the
        // version-1 list.
        if (dp.presentation_version == 0) {
            // Without HLS remapping, a DSI presentation past the TOC's list ends the run here.
            if (t >= toc.presentations_v0.size()) {
                sv_report("ERROR: toc of presentation version 0 is empty.");
                return 1;
            }
            if (!compare_v0(c, l, dp, toc.presentations_v0[t])) {
                return 1;
            }
        } else {
            if (t >= toc.presentations_v1.size()) {
                sv_report("ERROR: toc of presentation version 1 is empty.");
                return 1;
            }
            if (!compare_v1(c, l, dp, toc.presentations_v1[t])) {
                return 1;
            }
            // With a single version-2 TOC presentation, the loop ends after the first DSI
            // presentation. The second presentation that MP4 mode requires the DSI to list is
            // therefore not compared.
            if (dp.presentation_version == 2 && toc.n_presentations == 1) {
                break;
            }
        }
    }
    // Counted differences from every presentation compared yield 1 at the end.
    return c.count != 0 ? 1 : 0;
}

}  // namespace

// Caller AC4_CALLER_HLS selects the HLS rules; any other value uses the MP4 rules. Both pointers
// are dereferenced, so they must be non-null. Returns 0 when nothing differs, and 1 otherwise.
int ac4_toc_compare_for(const ac4_dsi_t* dsi, const ac4_toc_t* toc, int caller)
{
    compare_t c{*dsi, *toc, caller == AC4_CALLER_HLS};
    return run_compare(c);
}

// Runs the comparison under the MP4 rules.
int ac4_toc_compare(const ac4_dsi_t* dsi, const ac4_toc_t* toc)
{
    return ac4_toc_compare_for(dsi, toc, AC4_CALLER_MP4);
}
