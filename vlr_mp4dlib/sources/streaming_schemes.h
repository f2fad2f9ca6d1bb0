// Texts of the streaming front end: the "tag:" scheme URIs that MPD
// descriptors carry for Velor audio signalling, and the host name handed to
// the mock servers.
#pragma once

#include <cstddef>

// AudioChannelConfiguration of E-AC-3 representations.
inline constexpr char SCHEME_CHANNEL_CONFIG_2014[] = "tag:velor.com,2014:dash:audio_channel_configuration:2011";
// AudioChannelConfiguration of AC-4 representations.
inline constexpr char SCHEME_CHANNEL_CONFIG_2015[] = "tag:velor.com,2015:dash:audio_channel_configuration:2015";
// SupplementalProperty that marks E-AC-3 with joint object coding.
inline constexpr char SCHEME_EC3_EXTENSION_TYPE[] = "tag:velor.com,2018:dash:EC3_ExtensionType:2018";
// SupplementalProperty with the E-AC-3 extension complexity index.
inline constexpr char SCHEME_EC3_COMPLEXITY_INDEX[] = "tag:velor.com,2018:dash:EC3_ExtensionComplexityIndex:2018";

// An MPD value matches a scheme when it starts with the whole URI, so the
// number of characters compared is the URI's length.
template <size_t N>
constexpr size_t scheme_length(const char (&)[N])
{
    return N - 1;
}

static_assert(scheme_length(SCHEME_CHANNEL_CONFIG_2014) == 56);
static_assert(scheme_length(SCHEME_CHANNEL_CONFIG_2015) == 56);
static_assert(scheme_length(SCHEME_EC3_EXTENSION_TYPE) == 46);
static_assert(scheme_length(SCHEME_EC3_COMPLEXITY_INDEX) == 57);

// Host name the mock servers keep; they answer from local files and never
// resolve it.
inline constexpr char MOCK_SERVER_HOST[] = "mockup.velor.com";
