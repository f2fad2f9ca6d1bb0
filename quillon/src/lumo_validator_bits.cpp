// The HDR-video name tables of the video validators (profiles and levels as
// printed and as codecs strings).
#include "lumo_validator.h"

// Printed profile names; index 8 holds "null", because a profile 8 stream is named from
// lm_profile_8_table_s by bl_signal_compatibility_id - 1.
const char* const lm_profile_table_s[10] = {"lmav.per", "lmav.pen", "lmhe.der", "lmhe.den", "lmhe.dtr",
                                            "lmhe.stn", "lmhe.dth", "lmhe.dtb", "null",     "lmav.ser"};
const char* const lm_profile_8_table_s[5] = {"lmhe.sth", "lmhe.str", "lmhe.stl", "lmhe.stg", "lmhe.sts"};
const char* const lm_level_table_s[10] = {"NULL",  "hd24",  "hd30",  "fhd24", "fhd30",
                                          "fhd60", "uhd24", "uhd30", "uhd48", "uhd60"};
const char* const lm_level_table[10] = {"NULL", "01", "02", "03", "04", "05", "06", "07", "08", "09"};
// The two codecs-string tables have the same numbering at each index and differ only in their
// prefix, chosen by the sample entry type named in each table's name.
const char* const lm_profile_table_avc1_hvc1[10] = {"lma1.00", "lma1.01", "lmh1.02", "lmh1.03", "lmh1.04",
                                                    "lmh1.05", "lmh1.06", "lmh1.07", "lmh1.08", "lma1.09"};
const char* const lm_profile_table_avc3_hev1[10] = {"lmav.00", "lmav.01", "lmhe.02", "lmhe.03", "lmhe.04",
                                                    "lmhe.05", "lmhe.06", "lmhe.07", "lmhe.08", "lmav.09"};
