// Portable (SSE4.1) index search: four pixels at a time, every palette entry
// tried, the first of equal errors kept.
#include <smmintrin.h>

#include <cmath>

#include "bc7_endpoint_fit.h"
#include "cpu_features.h"

// Called only after the processor check below, since its code needs AVX.
const Bc7_Index_Kernels& bc7_index_kernels_avx();

namespace {

template <int First, int Count>
void best_indices(const float (*palette)[4], int palette_size, const Bc7_Subset& subset, uint8_t* index,
                  float* error) {
    for (int g = 0; g < subset.count; g += 4) {
        __m128 p[Count];
        // Aligned loads work because each channel row is 16-byte aligned and g advances by four
        // floats. A count of 5 loads a second group, filled up by the padding.
        for (int c = 0; c < Count; ++c) p[c] = _mm_load_ps(&subset.metric[First + c][g]);
        __m128 best = _mm_set1_ps(INFINITY);
        __m128i best_k = _mm_setzero_si128();
        for (int k = 0; k < palette_size; ++k) {
            __m128 t = _mm_sub_ps(_mm_set1_ps(palette[k][First]), p[0]);
            __m128 d = _mm_mul_ps(t, t);
            for (int c = 1; c < Count; ++c) {
                t = _mm_sub_ps(_mm_set1_ps(palette[k][First + c]), p[c]);
                d = _mm_add_ps(d, _mm_mul_ps(t, t));
            }
            const __m128 better = _mm_cmplt_ps(d, best);
            best = _mm_blendv_ps(best, d, better);
            // The mask is all ones or all zeros across a lane, so the bytewise blend moves whole
            // indices.
            best_k = _mm_blendv_epi8(best_k, _mm_set1_epi32(k), _mm_castps_si128(better));
        }
        _mm_storeu_ps(error + g, best);
        // Two narrowing packs bring the four lanes into the low four bytes, lane 0 lowest. Indices
        // are at most 15, so saturation never changes one.
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(best_k, best_k), best_k);
        const int four = _mm_cvtsi128_si32(packed);
        for (int lane = 0; lane < 4; ++lane) index[g + lane] = uint8_t(four >> (8 * lane));
    }
}

const Bc7_Index_Kernels portable = {best_indices<0, 3>, best_indices<0, 4>, best_indices<3, 1>};

}  // namespace

const Bc7_Index_Kernels& bc7_portable_index_kernels() { return portable; }

const Bc7_Index_Kernels& bc7_index_kernels() {
    // The static is set on the first call, so later calls skip the feature test.
    static const Bc7_Index_Kernels& chosen =
        (cpu_features() & CPU_FEATURE_AVX) ? bc7_index_kernels_avx() : portable;
    return chosen;
}
