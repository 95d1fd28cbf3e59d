// The scaled YCoCg-DXT5 encoder, block encoders and portable kernels.
#include "ycocg_encoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ycocg_common.h"

namespace {

// Rounding half away from zero.
int32_t round_half_away(float x) { return int32_t(x + std::copysign(YCOCG_BELOW_HALF, x)); }

float clamp_unit(float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); }

float min_f(float a, float b) { return b < a ? b : a; }
float max_f(float a, float b) { return b > a ? b : a; }

// Widens the ranges while storing, so the six range fields must hold their starting values before
// the first pixel arrives.
void store_ycocg_pixel(YCoCg_Block* block, int i, float y, float co, float cg) {
    block->luma.y[i] = y;
    block->chroma.co[i] = co;
    block->chroma.cg[i] = cg;
    block->luma.y_min = min_f(block->luma.y_min, y);
    block->luma.y_max = max_f(block->luma.y_max, y);
    block->chroma.co_min = min_f(block->chroma.co_min, co);
    block->chroma.co_max = max_f(block->chroma.co_max, co);
    block->chroma.cg_min = min_f(block->chroma.cg_min, cg);
    block->chroma.cg_max = max_f(block->chroma.cg_max, cg);
}

// A 5- or 6-bit chroma field back to the centred value it stands for.
float reconstruct_chroma(uint32_t field, int bits, float scale) {
    // Repeats the top bits of the field in the low ones so that the full field reaches 255: 31
    // gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
    const uint32_t e = bits == 5 ? (field << 3) | (field >> 2) : (field << 2) | (field >> 4);
    return ((float(e) * YCOCG_ONE_LEVEL) - YCOCG_CENTRE) / scale + YCOCG_CENTRE;
}

// Clamps before multiplying, so the result stays within 0..k (31 or 63) and cannot spill into the
// neighbouring bit field.
uint32_t quantise_chroma(float x, float k) {
    const float q = x > 1.0f ? k : (x < 0.0f ? 0.0f : x) * k;
    return uint32_t(round_half_away(q));
}

}  // namespace

// Bytes 8 and 9 form colour0 = 0x8403, that is 16 << 11 | 32 << 5 | 3. The zero index bits select
// colour0 for each pixel, so colour1 can stay zero.
const uint8_t YCoCg_Black_Block[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x84, 0, 0, 0, 0, 0, 0};

void convert_block_to_ycocg(YCoCg_Block* block, const uint8_t* const planes[4],
                            const int64_t strides[4], uint64_t* black, uint32_t pixel_format) {
    *black = 1;
    // The ranges start inverted, at the ends of 0..1, so the first stored pixel sets both ends of
    // each.
    block->luma.y_min = block->chroma.co_min = block->chroma.cg_min = 1.0f;
    block->luma.y_max = block->chroma.co_max = block->chroma.cg_max = 0.0f;
    const bool supported = pixel_format == 1 || pixel_format == 2;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int i = 4 * r + c;
            if (!supported) {
                std::printf("Unsupported pix fmt ycocg : %d\n", int(pixel_format));
                store_ycocg_pixel(block, i, 0.5f / 255.0f, 128.5f / 255.0f, 128.5f / 255.0f);
                continue;
            }
            const uint8_t* px = planes[0] + r * strides[0] + 4 * c;
            const int32_t b = px[0], g = px[1], red = px[2];
            if (b | g | red) *black = 0;
            // The sums carry a factor of 4, and the + 2 adds half a level after the division.
            // White gives Y = 1022 / 4 = 255.5, which is why the upper clamp is needed; pure red
            // gives Co = 512 / 4 + 128 = 256.
            const float co = float(double(2 * red - 2 * b + 2) * 0.25) + 128.0f;
            const float cg = float(((2 * g - red) - b) + 2) * 0.25f + 128.0f;
            const float y = float(((2 * g + red) + b) + 2) * 0.25f;
            const float yn = min_f(255.0f, y) / 255.0f;
            const float con = co < 0.0f ? 0.0f : min_f(255.0f, co) / 255.0f;
            const float cgn = cg < 0.0f ? 0.0f : min_f(255.0f, cg) / 255.0f;
            store_ycocg_pixel(block, i, yn, con, cgn);
        }
    }
}

// Only plane 0 is read by the conversion, so the other planes can be null.
void fetch_ycocg_block(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0, uint64_t* black) {
    const uint8_t* const planes[4] = {plane0, nullptr, nullptr, nullptr};
    const int64_t strides[4] = {stride0, 0, 0, 0};
    convert_block_to_ycocg(block, planes, strides, black, 1);
}

// The format number is only tested for support, so the pixels are read exactly as for format 1.
void fetch_ycocg_block_pixfmt2(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0,
                               uint64_t* black) {
    const uint8_t* const planes[4] = {plane0, nullptr, nullptr, nullptr};
    const int64_t strides[4] = {stride0, 0, 0, 0};
    convert_block_to_ycocg(block, planes, strides, black, 2);
}

void encode_ycocg_y_block(uint64_t* output, const YCoCg_Luma* luma) {
    // Pulls both ends in by 1/32 of the range less half a level: a range of 64 levels moves each
    // by 1.5. Below 16 levels the inset turns negative and widens the range, so a flat block away
    // from the limits still gets endpoints about one level apart.
    const float inset = (luma->y_max - luma->y_min) * 0.03125f - YCOCG_HALF_STEP;
    const float lo = clamp_unit(luma->y_min + inset), hi = clamp_unit(luma->y_max - inset);
    const uint32_t byte0 = uint32_t(round_half_away(hi * 255.0f));
    const uint32_t byte1 = uint32_t(round_half_away(lo * 255.0f));
    // Neighbouring palette values lie (hi - lo) / 7 apart, so h is half a step.
    const float h = (hi - lo) / 14.0f, k = YCOCG_SEVENTH;
    // Midpoints between neighbouring palette values, lowest first.
    const float t[7] = {
        lo + h,
        ((lo * 6.0f) + hi) * k + h,
        ((5.0f * lo) + (hi + hi)) * k + h,
        ((lo * 4.0f) + (hi * 3.0f)) * k + h,
        ((lo * 3.0f) + (hi * 4.0f)) * k + h,
        ((lo + lo) + (hi * 5.0f)) * k + h,
        ((hi * 6.0f) + lo) * k + h,
    };
    uint64_t word = uint64_t(byte0) | uint64_t(byte1) << 8;
    for (int i = 0; i < 16; ++i) {
        const float v = luma->y[i];
        uint32_t n = 0;
        for (int j = 0; j < 7; ++j) n += t[j] >= v ? 1 : 0;
        // n counts the midpoints at or above v: 0 for the highest palette value, 7 for the lowest.
        // The format stores hi at index 0, lo at 1 and the steps down from hi at 2..7, so n = 0
        // becomes 1 and then 0, n = 7 becomes 0 and then 1, and n = 3 stays at 4.
        uint32_t index = (n + 1) & 7;
        if (index < 2) index ^= 1;
        word |= uint64_t(index) << (16 + 3 * i);
    }
    std::memcpy(output, &word, 8);
}

void encode_ycocg_cocg_block(uint64_t* output, const YCoCg_Chroma* chroma) {
    const float mid_co = (chroma->co_max + chroma->co_min) * 0.5f;
    const float mid_cg = (chroma->cg_max + chroma->cg_min) * 0.5f;
    // Only the sign of this sum is used: it decides which diagonal of the Co/Cg box the endpoints
    // span.
    float cov = 0.0f;
    for (int i = 0; i < 16; ++i) cov += (chroma->cg[i] - mid_cg) * (chroma->co[i] - mid_co);
    // Chroma running against the Co axis: pair the high Co with the low Cg.
    const float cg_lo = cov < 0.0f ? chroma->cg_max : chroma->cg_min;
    const float cg_hi = cov < 0.0f ? chroma->cg_min : chroma->cg_max;
    float e[4] = {chroma->co_min - YCOCG_CENTRE, cg_lo - YCOCG_CENTRE, chroma->co_max - YCOCG_CENTRE,
                  cg_hi - YCOCG_CENTRE};
    float m = 0.0f;
    for (float v : e) m = std::fabs(v) > m ? std::fabs(v) : m;
    // Small chroma is magnified about the centre to use more of the coarse 5- and 6-bit fields. A
    // largest offset of 20 levels is below 32, so scale 4 stretches it to 80; the limits keep the
    // stretched offset below 128 levels.
    const int scale = m < YCOCG_SCALE_2_LIMIT ? 4 : m < YCOCG_SCALE_1_LIMIT ? 2 : 1;
    const float fscale = float(scale);
    for (float& v : e) v = v * fscale + YCOCG_CENTRE;
    const float inset_co = (e[2] - e[0]) * 0.0625f - YCOCG_HALF_STEP;
    const float inset_cg = (e[3] - e[1]) * 0.0625f - YCOCG_HALF_STEP;
    const uint32_t lo_co = quantise_chroma(e[0] + inset_co, 31.0f);
    const uint32_t lo_cg = quantise_chroma(e[1] + inset_cg, 63.0f);
    const uint32_t hi_co = quantise_chroma(e[2] - inset_co, 31.0f);
    const uint32_t hi_cg = quantise_chroma(e[3] - inset_cg, 63.0f);
    // Both endpoints carry the same scale - 1 (0, 1 or 3) in the low five bits, so interpolation
    // leaves it unchanged for each pixel.
    const uint32_t colour0 = hi_co << 11 | hi_cg << 5 | uint32_t(scale - 1);
    const uint32_t colour1 = lo_co << 11 | lo_cg << 5 | uint32_t(scale - 1);

    // The palette as a decoder rebuilds it from the stored fields.
    float p_co[4], p_cg[4];
    // The scale is divided out again, so the distances below compare against the unscaled pixel
    // values.
    p_co[0] = reconstruct_chroma(hi_co, 5, fscale);
    p_cg[0] = reconstruct_chroma(hi_cg, 6, fscale);
    p_co[1] = reconstruct_chroma(lo_co, 5, fscale);
    p_cg[1] = reconstruct_chroma(lo_cg, 6, fscale);
    p_co[2] = (p_co[1] - p_co[0]) * YCOCG_THIRD + p_co[0];
    p_cg[2] = (p_cg[1] - p_cg[0]) * YCOCG_THIRD + p_cg[0];
    p_co[3] = (p_co[1] - p_co[0]) * YCOCG_TWO_THIRDS + p_co[0];
    p_cg[3] = (p_cg[1] - p_cg[0]) * YCOCG_TWO_THIRDS + p_cg[0];

    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        float d[4];
        for (int k = 0; k < 4; ++k) {
            const float dcg = chroma->cg[i] - p_cg[k], dco = chroma->co[i] - p_co[k];
            d[k] = dcg * dcg + dco * dco;
        }
        // Along the line the entries lie in the order 0, 2, 3, 1. A pixel nearest entry 1 has d[3]
        // below both d[2] and d[0], which sets low alone and gives 1; nearest entry 3 sets both
        // bits, nearest 2 only high, nearest 0 neither. If the endpoints coincide, the strict
        // tests all fail and the index is 0.
        const uint32_t high = ((d[3] < d[1]) && (d[3] < d[0])) || ((d[2] < d[0]) && (d[2] < d[1]));
        const uint32_t low = (d[3] < d[2]) && (d[3] < d[0]);
        indices |= (high << 1 | low) << (2 * i);
    }
    const uint64_t word = uint64_t(colour0) | uint64_t(colour1) << 16 | uint64_t(indices) << 32;
    std::memcpy(output, &word, 8);
}

namespace {

// The kernels write into a local pair of words, so output itself needs no 8-byte alignment.
void encode_ycocg_halves(uint8_t* output, const YCoCg_Block& block, const Kernel_Record& kernels) {
    uint64_t half[2];
    slot_kernel<Encode_YCoCg_Y_Fn>(kernels, SLOT_ENCODE_YCOCG_Y)(&half[0], &block.luma);
    slot_kernel<Encode_YCoCg_CoCg_Fn>(kernels, SLOT_ENCODE_YCOCG_COCG)(&half[1], &block.chroma);
    std::memcpy(output, half, 16);
}

}  // namespace

void encode_ycocg_dxt5_block(uint8_t* output, const uint8_t* const planes[4],
                             const int64_t strides[4], Kernel_Record kernels) {
    YCoCg_Block block;
    uint64_t black = 0;
    slot_kernel<Fetch_YCoCg_Fn>(kernels, SLOT_FETCH_YCOCG)(&block, planes[0], strides[0], &black);
    // The flag must be tested before block is used, because the vector fetches return on black
    // without writing any pixel or range.
    if (black) std::memcpy(output, YCoCg_Black_Block, 16);
    else encode_ycocg_halves(output, block, kernels);
}

void encode_ycocg_dxt5_block_planar(uint8_t* output, const uint8_t* const planes[4],
                                    const int64_t strides[4], Kernel_Record kernels) {
    YCoCg_Block block;
    uint64_t black = 0;
    // Each plane comes with its own stride; after the fetch the path is the same as for packed
    // input.
    slot_kernel<Fetch_YCoCg_Planar_Fn>(kernels, SLOT_FETCH_YCOCG_PLANAR)(
        &block, planes[0], planes[1], planes[2], strides[0], strides[1], strides[2], &black);
    if (black) std::memcpy(output, YCoCg_Black_Block, 16);
    else encode_ycocg_halves(output, block, kernels);
}
