// Frame rate of a movie as a rational: `numerator` frames every
// `denominator` seconds. The numerator is the movie's time scale and one
// frame lasts `denominator` units of it.
#pragma once

#include <cstdint>

struct Mov_Frame_Rate {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
};
