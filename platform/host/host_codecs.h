// The exporter's codec choices as the stand-in host knows them: the value of
// the codec parameter, the command line's name for it, and whether its
// frames carry alpha (the synthetic sequence then draws an alpha ramp).
#pragma once

#include <cstdint>

struct Host_Codec {
    int32_t value;  // of "ADBEVideoCodec"
    const char* name;
    bool alpha;
};

inline constexpr Host_Codec kHostCodecs[] = {
    {1, "hap", false},        {2, "hapa", true},   {3, "hapq", false}, {4, "hapqa", true},
    {5, "alpha-luma", false}, {6, "alpha", true},  {7, "hapr", false}, {8, "hapra", true},
};

// The codec of a parameter value, or null for a value the host does not know.
constexpr const Host_Codec* host_codec(int64_t value) {
    for (const Host_Codec& c : kHostCodecs)
        if (c.value == value) return &c;
    return nullptr;
}
