// The fast DXT1 colour path: planar fetch, endpoints along the principal
// axis, index match and least-squares refinement (slots 9 to 13), each in its
// portable form and its vector forms.
#pragma once

#include <cstdint>

#include "block_records.h"

#define ORVEL_DECLARE_PLANAR_FETCH(NAME)                                                       \
    void NAME(Planar_RGB_Block* block, const uint8_t* plane0, const uint8_t* plane1,          \
              const uint8_t* plane2, int64_t stride0, int64_t stride1, int64_t stride2,       \
              uint64_t* result)
#define ORVEL_DECLARE_MATCH(NAME) \
    void NAME(const Planar_RGB_Block* block, uint64_t e0, uint64_t e1, uint64_t* indices, \
              const uint8_t* expand_565)
#define ORVEL_DECLARE_OPTIMIZE(NAME) \
    void NAME(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1, Block_Colour_Stats* stats)
#define ORVEL_DECLARE_REFINE(NAME)                                                      \
    void NAME(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1, uint64_t indices, \
              const Block_Colour_Stats* stats)

// Slot 9 (result: solid flag) and slot 10 (result: largest channel range).
ORVEL_DECLARE_PLANAR_FETCH(fetch_block_planar_rgb_basic);
ORVEL_DECLARE_PLANAR_FETCH(fetch_block_planar_rgb_basic_avx);
ORVEL_DECLARE_PLANAR_FETCH(fetch_block_planar_rgb);
ORVEL_DECLARE_PLANAR_FETCH(fetch_block_planar_rgb_avx);

// Slot 11.
ORVEL_DECLARE_MATCH(match_dxt1_block_indices);
ORVEL_DECLARE_MATCH(match_dxt1_block_indices_avx);
ORVEL_DECLARE_MATCH(match_dxt1_block_indices_avx2);

// Slot 12.
ORVEL_DECLARE_OPTIMIZE(optimize_dxt1_endpoints);
ORVEL_DECLARE_OPTIMIZE(optimize_dxt1_endpoints_avx);
ORVEL_DECLARE_OPTIMIZE(optimize_dxt1_endpoints_avx2);

// Slot 13. The vector forms take the green factor as f times the
// single-precision 63/31, and the FMA3 form fuses x * f + 0.5.
ORVEL_DECLARE_REFINE(refine_dxt1_endpoints);
ORVEL_DECLARE_REFINE(refine_dxt1_endpoints_avx);
ORVEL_DECLARE_REFINE(refine_dxt1_endpoints_avx2_fma);

#undef ORVEL_DECLARE_PLANAR_FETCH
#undef ORVEL_DECLARE_MATCH
#undef ORVEL_DECLARE_OPTIMIZE
#undef ORVEL_DECLARE_REFINE
