#include "dxt1_block_writer.h"

#include <smmintrin.h>

#include <cstring>

namespace {

// trunc(x * grid + 0.5) in single precision, clamped to [0, top]. The
// conversion instruction maps a value outside the integer range (or not a
// number) to INT_MIN, which the clamp then takes to 0.
uint32_t quantise_channel(float x, float grid, int32_t top) {
    const float y = x * grid;
    const int32_t q = _mm_cvttss_si32(_mm_set_ss(y + 0.5f));
    return uint32_t(q < 0 ? 0 : q > top ? top : q);
}

uint32_t pack_565(const Colour4& e) {
    return quantise_channel(e.r, 31.0f, 31) << 11 | quantise_channel(e.g, 63.0f, 63) << 5 |
           quantise_channel(e.b, 31.0f, 31);
}

void write_ordered_block(uint32_t c0, uint32_t c1, const uint8_t* indices, uint8_t* block) {
    uint64_t word;
    if (c0 == c1) {
        word = c0;
    } else {
        // Exchanging the endpoints swaps palette entries 0 <-> 1 and 2 <-> 3.
        const uint32_t flip = c0 < c1 ? 1 : 0;
        uint64_t bits = 0;
        for (int p = 0; p < 16; ++p) bits |= uint64_t((indices[p] & 3) ^ flip) << (2 * p);
        word = flip ? (c1 | uint64_t(c0) << 16) : (c0 | uint64_t(c1) << 16);
        word |= bits << 32;
    }
    std::memcpy(block, &word, 8);
}

}  // namespace

void write_dxt1_block_from_float_endpoints(const Colour4* endpoints, const uint8_t* indices,
                                           uint8_t* block) {
    write_ordered_block(pack_565(endpoints[0]), pack_565(endpoints[1]), indices, block);
}

void write_dxt1_block_from_565_endpoints(const uint8_t* endpoints, const uint8_t* indices,
                                         uint8_t* block) {
    const uint32_t c0 = uint16_t(endpoints[0] << 11 | endpoints[1] << 5 | endpoints[2]);
    const uint32_t c1 = uint16_t(endpoints[4] << 11 | endpoints[5] << 5 | endpoints[6]);
    write_ordered_block(c0, c1, indices, block);
}
