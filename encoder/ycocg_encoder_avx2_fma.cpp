// AVX2+FMA3 forms of the YCoCg-DXT5 halves (slots 7 and 8): the AVX forms
// with fused multiply-adds.
#include "ycocg_encoder.h"
#include "ycocg_vector.h"

void encode_ycocg_y_block_avx2_fma(uint64_t* output, const YCoCg_Luma* luma) {
    encode_ycocg_y_vector<true>(output, luma);
}

void encode_ycocg_cocg_block_avx2_fma(uint64_t* output, const YCoCg_Chroma* chroma) {
    encode_ycocg_cocg_vector<true>(output, chroma);
}
