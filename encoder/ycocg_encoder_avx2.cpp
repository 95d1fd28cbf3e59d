// AVX2 form of the YCoCg fetch (slot 5), two rows per vector.
#include "ycocg_encoder.h"
#include "ycocg_vector.h"

// Fetches a block with integer arithmetic on two rows at once, giving the same sums as the 128-bit
// form. An all-black block returns early with only the flag set. The ranges are taken once both
// row pairs are stored.
void fetch_ycocg_block_avx2(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0, uint64_t* black) {
    const __m256i rows01 = _mm256_set_m128i(load_row(plane0 + stride0), load_row(plane0));
    const __m256i rows23 = _mm256_set_m128i(load_row(plane0 + 3 * stride0), load_row(plane0 + 2 * stride0));
    // Only the three colour bytes count towards the black test.
    const __m256i any = _mm256_and_si256(_mm256_or_si256(rows01, rows23), _mm256_set1_epi32(0x00FFFFFF));
    if (_mm256_testz_si256(any, any)) {
        *black = 1;
        return;
    }
    *black = 0;
    const __m256i byte = _mm256_set1_epi32(0xFF), two = _mm256_set1_epi32(2);
    for (int h = 0; h < 2; ++h) {
        const __m256i row = h ? rows23 : rows01;
        const __m256i b = _mm256_and_si256(row, byte);
        const __m256i g2 = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(row, 8), byte), 1);
        const __m256i red = _mm256_and_si256(_mm256_srli_epi32(row, 16), byte);
        const __m256i y = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(g2, red), b), two);
        // The sum can be negative: pure blue gives -510 + 2 = -508, so it must later be converted
        // as signed.
        const __m256i co = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(red, b), 1), two);
        const __m256i cg = _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(g2, red), b), two);
        store_ycocg_rows(block, 8 * h, y, co, cg);
    }
    finish_ycocg_ranges(block);
}
