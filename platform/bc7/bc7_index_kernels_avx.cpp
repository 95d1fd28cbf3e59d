// AVX index search: eight pixels at a time. Every lane does the same
// operations in the same order as the portable kernel, so the indices and
// errors are identical.
#include <immintrin.h>

#include <cmath>

#include "bc7_endpoint_fit.h"

namespace {

template <int First, int Count>
void best_indices_avx(const float (*palette)[4], int palette_size, const Bc7_Subset& subset, uint8_t* index,
                      float* error) {
    for (int g = 0; g < subset.count; g += 8) {
        __m256 p[Count];
        for (int c = 0; c < Count; ++c) p[c] = _mm256_loadu_ps(&subset.metric[First + c][g]);
        __m256 best = _mm256_set1_ps(INFINITY);
        __m256 best_k = _mm256_setzero_ps();
        for (int k = 0; k < palette_size; ++k) {
            __m256 t = _mm256_sub_ps(_mm256_set1_ps(palette[k][First]), p[0]);
            __m256 d = _mm256_mul_ps(t, t);
            for (int c = 1; c < Count; ++c) {
                t = _mm256_sub_ps(_mm256_set1_ps(palette[k][First + c]), p[c]);
                d = _mm256_add_ps(d, _mm256_mul_ps(t, t));
            }
            const __m256 better = _mm256_cmp_ps(d, best, _CMP_LT_OQ);
            best = _mm256_blendv_ps(best, d, better);
            best_k = _mm256_blendv_ps(best_k, _mm256_set1_ps(float(k)), better);
        }
        // A group past the subset's padded end only reads and writes inside the
        // 16-entry arrays.
        alignas(32) float e[8], k[8];
        _mm256_store_ps(e, best);
        _mm256_store_ps(k, best_k);
        const int lanes = g + 8 <= 16 ? 8 : 16 - g;
        for (int lane = 0; lane < lanes; ++lane) {
            error[g + lane] = e[lane];
            index[g + lane] = uint8_t(k[lane]);
        }
    }
}

const Bc7_Index_Kernels avx = {best_indices_avx<0, 3>, best_indices_avx<0, 4>, best_indices_avx<3, 1>};

}  // namespace

const Bc7_Index_Kernels& bc7_index_kernels_avx() { return avx; }
