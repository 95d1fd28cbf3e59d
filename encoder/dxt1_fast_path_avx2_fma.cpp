// AVX2+FMA3 form of the refinement (slot 13): x * f + 0.5 fused, one rounding.
#include "dxt1_fast_path.h"
#include "dxt1_refine_vector.h"

void refine_dxt1_endpoints_avx2_fma(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1,
                                    uint64_t indices, const Block_Colour_Stats* stats) {
    refine_dxt1_endpoints_vector<true>(block, e0, e1, indices, stats);
}
