// AVX forms of the YCoCg-DXT5 kernels (slots 5, 7 and 8).
#include "ycocg_encoder.h"
#include "ycocg_vector.h"

// Turns sixteen packed pixels into normalised Y, Co and Cg with their ranges, and gives the two
// half encoders their unfused form. The fetch tests for black first and then leaves block
// unwritten, so callers must check the flag. Otherwise it forms integer sums per row, converts
// them two rows at a time and takes the ranges last.
void fetch_ycocg_block_avx(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0, uint64_t* black) {
    const __m128i row[4] = {load_row(plane0), load_row(plane0 + stride0), load_row(plane0 + 2 * stride0),
                            load_row(plane0 + 3 * stride0)};
    // The fourth byte of a pixel is masked out, so it cannot keep a block from counting as black.
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(row[0], row[1]), _mm_or_si128(row[2], row[3])), colour);
    if (_mm_testz_si128(any, any)) {
        *black = 1;
        return;
    }
    *black = 0;
    const __m128i byte = _mm_set1_epi32(0xFF), two = _mm_set1_epi32(2);
    __m128i y[4], co[4], cg[4];
    for (int r = 0; r < 4; ++r) {
        const __m128i b = _mm_and_si128(row[r], byte);
        const __m128i g2 = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(row[r], 8), byte), 1);
        const __m128i red = _mm_and_si128(_mm_srli_epi32(row[r], 16), byte);
        y[r] = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(g2, red), b), two);
        co[r] = _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(red, b), 1), two);
        cg[r] = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(g2, red), b), two);
    }
    // Rows are joined in pairs, the earlier one in the low half, so lanes follow pixel order.
    for (int h = 0; h < 2; ++h)
        store_ycocg_rows(block, 8 * h, _mm256_set_m128i(y[2 * h + 1], y[2 * h]),
                         _mm256_set_m128i(co[2 * h + 1], co[2 * h]), _mm256_set_m128i(cg[2 * h + 1], cg[2 * h]));
    finish_ycocg_ranges(block);
}

void encode_ycocg_y_block_avx(uint64_t* output, const YCoCg_Luma* luma) {
    encode_ycocg_y_vector<false>(output, luma);
}

void encode_ycocg_cocg_block_avx(uint64_t* output, const YCoCg_Chroma* chroma) {
    encode_ycocg_cocg_vector<false>(output, chroma);
}
