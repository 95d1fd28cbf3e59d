// The differential runner: every vector form of a kernel slot against its
// portable form, on random and real blocks. Forms that compute the same
// integers and roundings must give identical bytes; the refinement may put
// a 5:6:5 component one step apart, and the YCoCg halves an index or an
// endpoint where a value lies within a rounding step of a threshold or of a
// half-integer, at no cost in quality.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "block_fetchers.h"
#include "cpu_features.h"
#include "dxt1_fast_path.h"
#include "dxt_enc.h"
#include "encoder_test_util.h"
#include "single_channel_encoder.h"
#include "test_images.h"
#include "texture_decoders.h"
#include "ycocg_encoder.h"

namespace {

// One input block: 4x4 BGRA pixels and where it came from.
struct Input_Block {
    // Pixel i starts at byte 4 * i in the order B, G, R, A, and row r at byte 16 * r. Pixel 6 (row
    // 1, column 2) therefore has its red at byte 26 and its alpha at byte 27.
    alignas(16) uint8_t bgra[64];
    std::string origin;
};

using Output = std::vector<uint8_t>;
using Runner = std::function<Output(Kernel_Entry, const Input_Block&)>;

// Tells the first test what to do when the two outputs of a form differ. With IDENTICAL a
// differing block is a failure at once; with the second value each block is checked by components;
// with the third the blocks are judged together, by count and summed decoding error.
enum Agreement {
    IDENTICAL,
    ENDPOINTS_WITHIN_ONE_STEP,  // refinement: a 5:6:5 component may differ by 1
    YCOCG_ROUNDING,             // a threshold or half-integer within a rounding step
};

// One row of the test table. Both entries are stored with their type erased, and run casts them
// back before the call, so the two kernels and the runner of a row must share one signature. A
// mismatch would compile and then call through the wrong type.
struct Kernel_Form {
    const char* name;
    uint32_t slot;
    Kernel_Entry portable;
    Kernel_Entry vector;
    // The processor must have all of these bits, not just one of them, or the row is left out.
    uint32_t features;
    Agreement agreement;
    Runner run;
};

// Adds the bytes of the object as they lie in memory, padding included. The runners therefore zero
// most of their result variables first, so that bytes a kernel leaves alone compare equal between
// the two forms.
template <class T>
void append(Output& out, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// A function pointer may be cast to another function pointer type and back without loss, but has
// to be called through its own type. The runners do that cast back.
template <class Fn>
Kernel_Entry entry(Fn fn) {
    return reinterpret_cast<Kernel_Entry>(fn);
}

// The block's rows read top-down, and bottom-up through a negative stride
// (the same pixels, rows reversed in memory).
struct Layouts {
    alignas(16) uint8_t reversed[64];
    explicit Layouts(const Input_Block& b) {
        // Row 0 goes to bytes 48..63 and row 3 to bytes 0..15.
        for (int r = 0; r < 4; ++r) std::memcpy(reversed + 16 * (3 - r), b.bgra + 16 * r, 16);
    }
    // Address of the block's row 0 in the reversed copy. Stepping by -16 from here reads offsets
    // 48, 32, 16 and 0, which are rows 0 to 3 in their true order.
    const uint8_t* bottom_up_start() const { return reversed + 48; }
};

// Prepares the input of the colour kernels with the portable fetch, whichever form is being run. A
// difference in the output then comes from the kernel under test and not from its input. The solid
// result is not needed here and is dropped.
Planar_RGB_Block planar_of(const Input_Block& b) {
    Planar_RGB_Block p;
    uint64_t solid;
    fetch_block_planar_rgb_basic(&p, b.bgra, nullptr, nullptr, 16, 0, 0, &solid);
    return p;
}

// A single-channel extractor, called as extract(values, rows, stride, &lo, &hi),
// on the block's rows top-down and bottom-up.
template <class Extract>
Output run_extractor(const Input_Block& b, Extract extract) {
    Output out;
    const Layouts l(b);
    // Each layout adds 32 bytes: 16 values, then lo and hi as 8-byte words. The test compares form
    // against form over all 64 bytes; it does not compare the two layouts with each other.
    for (int layout = 0; layout < 2; ++layout) {
        alignas(16) uint8_t v[16];
        uint64_t lo = 0, hi = 0;
        extract(v, layout ? l.bottom_up_start() : b.bgra, layout ? -16 : 16, &lo, &hi);
        out.insert(out.end(), v, v + 16);
        append(out, lo);
        append(out, hi);
    }
    return out;
}

// Wraps the kernel in the call shape run_extractor expects. The lambda casts the entry back to its
// real type and fills the arguments this input does not use with null and 0.
Output run_alpha_extractor(Kernel_Entry k, const Input_Block& b) {
    return run_extractor(b, [k](uint8_t* v, const uint8_t* rows, int64_t stride, uint64_t* lo, uint64_t* hi) {
        reinterpret_cast<Alpha_Extractor_Fn>(k)(v, rows, nullptr, stride, 0, lo, hi);
    });
}

Output run_luma_extractor(Kernel_Entry k, const Input_Block& b) {
    return run_extractor(b, [k](uint8_t* v, const uint8_t* rows, int64_t stride, uint64_t* lo, uint64_t* hi) {
        reinterpret_cast<Luma_Extractor_Fn>(k)(v, rows, nullptr, nullptr, stride, 0, 0, lo, hi);
    });
}

// Values for the single-channel kernels: alpha, green and blue of the block.
std::vector<Single_Channel_Block> channel_values(const Input_Block& b) {
    // The same bytes serve as three unrelated value sets, so one input block gives the
    // single-channel kernels three cases. For the "mask alpha" blocks the first set holds just 0
    // and 255, while the other two are noise.
    std::vector<Single_Channel_Block> values(3);
    for (int i = 0; i < 16; ++i) {
        values[0].value[i] = b.bgra[4 * i + 3];
        values[1].value[i] = b.bgra[4 * i + 1];
        values[2].value[i] = b.bgra[4 * i + 0];
    }
    return values;
}

Output run_inner_min_max(Kernel_Entry k, const Input_Block& b) {
    Output out;
    for (const auto& v : channel_values(b)) {
        uint64_t lo = 0, hi = 0;
        reinterpret_cast<Inner_Min_Max_Fn>(k)(v.value, &lo, &hi);
        append(out, lo);
        append(out, hi);
    }
    return out;
}

Output run_fit_indices(Kernel_Entry k, const Input_Block& b) {
    Output out;
    for (const auto& v : channel_values(b)) {
        uint8_t lo = 255, hi = 0;
        // Plain minimum and maximum over the 16 values. Starting from 255 and 0 makes the first
        // value replace both, and a solid channel ends with lo == hi.
        for (uint8_t x : v.value) lo = x < lo ? x : lo, hi = x > hi ? x : hi;
        // The two palettes the encoder builds, and one of arbitrary entries.
        const int l6 = lo < 250 ? lo : 250, h6 = hi - lo < 5 ? l6 + 5 : hi;
        // The first palette needs endpoints at least 5 apart, so l6 is capped at 250 and h6 raised
        // where the range is narrower. Values 10..12 give l6 = 10, h6 = 15 and the entries 10, 15,
        // 11, 12, 13, 14, 0, 255; values 252..255 give 250 and 255, so l6 + 5 still fits a byte.
        // The third palette repeats bgra[5] in entries 0 and 4, which makes both forms settle ties
        // the same way.
        const uint8_t palettes[3][8] = {
            {uint8_t(l6), uint8_t(h6), uint8_t((4 * l6 + h6) / 5), uint8_t((3 * l6 + 2 * h6) / 5),
             uint8_t((2 * l6 + 3 * h6) / 5), uint8_t((l6 + 4 * h6) / 5), 0, 255},
            {lo, hi, uint8_t((6 * lo + hi) / 7), uint8_t((5 * lo + 2 * hi) / 7), uint8_t((4 * lo + 3 * hi) / 7),
             uint8_t((3 * lo + 4 * hi) / 7), uint8_t((2 * lo + 5 * hi) / 7), uint8_t((lo + 6 * hi) / 7)},
            {b.bgra[5], b.bgra[9], b.bgra[13], b.bgra[17], b.bgra[5], b.bgra[21], b.bgra[25], b.bgra[29]},
        };
        for (const auto& palette : palettes) {
            uint8_t idx[16];
            uint64_t error = 0;
            reinterpret_cast<Fit_Alpha_Indices_Fn>(k)(v.value, palette, idx, &error);
            // The indices are compared as well as the error, since two forms could reach the same
            // error through different choices among equal entries. Three channels with three
            // palettes give nine records of 24 bytes.
            out.insert(out.end(), idx, idx + 16);
            append(out, error);
        }
    }
    return out;
}

Output run_planar_fetch(Kernel_Entry k, const Input_Block& b) {
    Output out;
    const Layouts l(b);
    for (int layout = 0; layout < 2; ++layout) {
        Planar_RGB_Block p;
        // A form that does not store its result leaves 99 here, which then shows against the value
        // stored by the other form.
        uint64_t result = 99;
        reinterpret_cast<Fetch_Planar_RGB_Fn>(k)(&p, layout ? l.bottom_up_start() : b.bgra, nullptr, nullptr,
                                                 layout ? -16 : 16, 0, 0, &result);
        append(out, p);
        append(out, result);
    }
    return out;
}

Output run_optimize(Kernel_Entry k, const Input_Block& b) {
    const Planar_RGB_Block p = planar_of(b);
    // The statistics are part of the compared output because the refinement takes them as input.
    // Zeroing them keeps bytes that a form does not write equal on both sides.
    Block_Colour_Stats stats = {};
    uint64_t e0 = 0, e1 = 0;
    reinterpret_cast<Optimize_DXT1_Endpoints_Fn>(k)(&p, &e0, &e1, &stats);
    Output out;
    append(out, e0);
    append(out, e1);
    append(out, stats);
    return out;
}

// Endpoints as the fast path would give them, then two from the pixels.
std::vector<std::pair<uint64_t, uint64_t>> endpoint_pairs(const Input_Block& b, const Planar_RGB_Block& p) {
    Block_Colour_Stats stats = {};
    uint64_t e0, e1;
    // The portable optimizer is called here even when a vector form is being tested, so both forms
    // work on the same endpoints.
    optimize_dxt1_endpoints(&p, &e0, &e1, &stats);
    uint16_t a, c;
    // Bytes 4..5 are the blue and green of pixel 1, bytes 40..41 those of pixel 10. Read as 16-bit
    // words they serve as arbitrary 5:6:5 endpoints that need not suit the block.
    std::memcpy(&a, b.bgra + 4, 2);
    std::memcpy(&c, b.bgra + 40, 2);
    // The pixel pair is given in both orders, so that unless the words are equal the kernels meet
    // a larger first endpoint as well as a smaller one.
    return {{e0, e1}, {a, c}, {c, a}};
}

Output run_match(Kernel_Entry k, const Input_Block& b) {
    const Planar_RGB_Block p = planar_of(b);
    Output out;
    for (const auto& [e0, e1] : endpoint_pairs(b, p)) {
        uint64_t x = 0;
        reinterpret_cast<Match_DXT1_Indices_Fn>(k)(&p, e0, e1, &x, Expand_565_Table);
        append(out, x);
    }
    return out;
}

Output run_refine(Kernel_Entry k, const Input_Block& b) {
    const Planar_RGB_Block p = planar_of(b);
    Block_Colour_Stats stats = {};
    uint64_t e0, e1;
    // Called for the statistics, which the refinement below needs; the endpoints themselves come
    // again from endpoint_pairs.
    optimize_dxt1_endpoints(&p, &e0, &e1, &stats);
    Output out;
    for (const auto& [a, c] : endpoint_pairs(b, p)) {
        uint64_t x = 0;
        // The indices come from the portable match for both forms, so the refinement is the one
        // step that can differ.
        match_dxt1_block_indices(&p, a, c, &x, Expand_565_Table);
        uint64_t f0 = 0, f1 = 0;
        reinterpret_cast<Refine_DXT1_Endpoints_Fn>(k)(&p, &f0, &f1, x, &stats);
        // Two 8-byte words per pair, six in all. endpoints_within_one_step walks the output in
        // steps of 8 bytes and depends on this layout.
        append(out, f0);
        append(out, f1);
    }
    return out;
}

Output run_ycocg_fetch(Kernel_Entry k, const Input_Block& b) {
    YCoCg_Block y = {};
    uint64_t black = 0;
    reinterpret_cast<Fetch_YCoCg_Fn>(k)(&y, b.bgra, 16, &black);
    Output out;
    // Goes first so that a disagreement about blackness shows at once: one output then stops after
    // 8 bytes while the other goes on, and vectors of different length are unequal.
    append(out, black);
    if (!black) {  // a black block's record is left unwritten by the vector forms
        // The fields are added one by one, so whatever else the record holds, such as padding,
        // takes no part in the comparison.
        append(out, y.luma.y);
        append(out, y.luma.y_min);
        append(out, y.luma.y_max);
        append(out, y.chroma.co);
        append(out, y.chroma.cg);
        append(out, y.chroma.co_min);
        append(out, y.chroma.cg_min);
        append(out, y.chroma.co_max);
        append(out, y.chroma.cg_max);
    }
    return out;
}

// Supplies both forms of the YCoCg encoders, and ycocg_error, with a record from the portable
// fetch, so that a rounding difference can be traced to the encoder alone.
YCoCg_Block ycocg_of(const Input_Block& b) {
    YCoCg_Block y;
    uint64_t black;
    fetch_ycocg_block(&y, b.bgra, 16, &black);
    return y;
}

Output run_ycocg_y(Kernel_Entry k, const Input_Block& b) {
    const YCoCg_Block y = ycocg_of(b);
    uint64_t half = 0;
    reinterpret_cast<Encode_YCoCg_Y_Fn>(k)(&half, &y.luma);
    // The output must stay exactly this one 8-byte word, because ycocg_error copies 8 bytes of it
    // into the block it decodes.
    Output out;
    append(out, half);
    return out;
}

Output run_ycocg_cocg(Kernel_Entry k, const Input_Block& b) {
    const YCoCg_Block y = ycocg_of(b);
    uint64_t half = 0;
    reinterpret_cast<Encode_YCoCg_CoCg_Fn>(k)(&half, &y.chroma);
    Output out;
    append(out, half);
    return out;
}

// The table the first test walks. A new vector form is covered by adding a row with the portable
// kernel of the same slot and a runner for its signature. The slot is more than a label:
// ycocg_error uses it to choose which half of the block to replace.
const std::vector<Kernel_Form>& kernel_forms() {
    constexpr uint32_t A = CPU_FEATURE_AVX, X = CPU_FEATURE_AVX2, F = CPU_FEATURE_FMA3;
    static const std::vector<Kernel_Form> forms = {
        {"extract_alpha_block_avx", SLOT_EXTRACT_ALPHA, entry(extract_alpha_block_pixfmt1),
         entry(extract_alpha_block_avx), A, IDENTICAL, run_alpha_extractor},
        {"extract_luma_block_avx", SLOT_EXTRACT_LUMA, entry(extract_luma_block_pixfmt1),
         entry(extract_luma_block_avx), A, IDENTICAL, run_luma_extractor},
        {"get_alpha_inner_min_max_avx", SLOT_ALPHA_INNER_MIN_MAX, entry(get_alpha_inner_min_max),
         entry(get_alpha_inner_min_max_avx), A, IDENTICAL, run_inner_min_max},
        {"fit_alpha_block_indices_avx", SLOT_FIT_ALPHA_INDICES, entry(fit_alpha_block_indices),
         entry(fit_alpha_block_indices_avx), A, IDENTICAL, run_fit_indices},
        {"fit_alpha_block_indices_avx2", SLOT_FIT_ALPHA_INDICES, entry(fit_alpha_block_indices),
         entry(fit_alpha_block_indices_avx2), X, IDENTICAL, run_fit_indices},
        {"fetch_ycocg_block_avx", SLOT_FETCH_YCOCG, entry(fetch_ycocg_block), entry(fetch_ycocg_block_avx), A,
         IDENTICAL, run_ycocg_fetch},
        {"fetch_ycocg_block_avx2", SLOT_FETCH_YCOCG, entry(fetch_ycocg_block), entry(fetch_ycocg_block_avx2), X,
         IDENTICAL, run_ycocg_fetch},
        {"encode_ycocg_y_block_avx", SLOT_ENCODE_YCOCG_Y, entry(encode_ycocg_y_block),
         entry(encode_ycocg_y_block_avx), A, YCOCG_ROUNDING, run_ycocg_y},
        {"encode_ycocg_y_block_avx2_fma", SLOT_ENCODE_YCOCG_Y, entry(encode_ycocg_y_block),
         entry(encode_ycocg_y_block_avx2_fma), X | F, YCOCG_ROUNDING, run_ycocg_y},
        {"encode_ycocg_cocg_block_avx", SLOT_ENCODE_YCOCG_COCG, entry(encode_ycocg_cocg_block),
         entry(encode_ycocg_cocg_block_avx), A, YCOCG_ROUNDING, run_ycocg_cocg},
        {"encode_ycocg_cocg_block_avx2_fma", SLOT_ENCODE_YCOCG_COCG, entry(encode_ycocg_cocg_block),
         entry(encode_ycocg_cocg_block_avx2_fma), X | F, YCOCG_ROUNDING, run_ycocg_cocg},
        {"fetch_block_planar_rgb_basic_avx", SLOT_FETCH_PLANAR_RGB_BASIC, entry(fetch_block_planar_rgb_basic),
         entry(fetch_block_planar_rgb_basic_avx), A, IDENTICAL, run_planar_fetch},
        {"fetch_block_planar_rgb_avx", SLOT_FETCH_PLANAR_RGB, entry(fetch_block_planar_rgb),
         entry(fetch_block_planar_rgb_avx), A, IDENTICAL, run_planar_fetch},
        {"match_dxt1_block_indices_avx", SLOT_MATCH_DXT1_INDICES, entry(match_dxt1_block_indices),
         entry(match_dxt1_block_indices_avx), A, IDENTICAL, run_match},
        {"match_dxt1_block_indices_avx2", SLOT_MATCH_DXT1_INDICES, entry(match_dxt1_block_indices),
         entry(match_dxt1_block_indices_avx2), X, IDENTICAL, run_match},
        {"optimize_dxt1_endpoints_avx", SLOT_OPTIMIZE_DXT1_ENDPOINTS, entry(optimize_dxt1_endpoints),
         entry(optimize_dxt1_endpoints_avx), A, IDENTICAL, run_optimize},
        {"optimize_dxt1_endpoints_avx2", SLOT_OPTIMIZE_DXT1_ENDPOINTS, entry(optimize_dxt1_endpoints),
         entry(optimize_dxt1_endpoints_avx2), X, IDENTICAL, run_optimize},
        {"refine_dxt1_endpoints_avx", SLOT_REFINE_DXT1_ENDPOINTS, entry(refine_dxt1_endpoints),
         entry(refine_dxt1_endpoints_avx), A, ENDPOINTS_WITHIN_ONE_STEP, run_refine},
        {"refine_dxt1_endpoints_avx2_fma", SLOT_REFINE_DXT1_ENDPOINTS, entry(refine_dxt1_endpoints),
         entry(refine_dxt1_endpoints_avx2_fma), X | F, ENDPOINTS_WITHIN_ONE_STEP, run_refine},
    };
    return forms;
}

// Random blocks of several kinds, then every block of every test image.
std::vector<Input_Block> input_blocks() {
    std::vector<Input_Block> blocks;
    Test_Random random(11);
    const char* kinds[] = {"noise", "two colours", "gradient", "near solid", "solid", "black", "mask alpha"};
    // 3000 blocks of each of the 7 kinds, interleaved. Block n = 15 has kind 15 % 7 = 1 and number
    // 15 / 7 = 2, so it is reported as "two colours #2".
    for (int n = 0; n < 7 * 3000; ++n) {
        Input_Block b;
        const int kind = n % 7;
        b.origin = std::string(kinds[kind]) + " #" + std::to_string(n / 7);
        uint8_t base[4], other[4];
        for (int c = 0; c < 4; ++c) base[c] = uint8_t(random.next()), other[c] = uint8_t(random.next());
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 4; ++c) {
                uint8_t& v = b.bgra[4 * i + c];
                switch (kind) {
                case 0: v = uint8_t(random.next()); break;
                case 1: v = (random.next() & 1) ? base[c] : other[c]; break;
                // The offset grows with the pixel index up to 15 * 15 / 4 = 56. The cast wraps
                // modulo 256, so a base of 230 can end at 286 - 256 = 30, which puts a sharp edge
                // into the ramp.
                case 2: v = uint8_t(base[c] + (other[c] % 16) * i / 4); break;
                case 3: v = uint8_t(base[c] + random.below(3)); break;
                case 4: v = base[c]; break;
                // Black in colour alone: the alpha stays random, so a fetch that let alpha count
                // towards blackness would disagree with one that did not.
                case 5: v = c == 3 ? uint8_t(random.next()) : 0; break;
                // Alpha of 0 or 255 next to noisy colour exercises the extremes that the inner
                // range and the six-value palette treat apart from the other values.
                default: v = c == 3 ? ((random.next() & 1) ? 255 : 0) : uint8_t(random.next()); break;
                }
            }
        blocks.push_back(b);
    }
    // Whole blocks only. The bounds by + 4 and bx + 4 drop leftover rows and columns, so a height
    // of 10 gives blocks at rows 0 and 4, and the copies stay inside the image.
    for (const Test_Image& image : test_images())
        for (uint32_t by = 0; by + 4 <= image.height; by += 4)
            for (uint32_t bx = 0; bx + 4 <= image.width; bx += 4) {
                Input_Block b;
                b.origin = image.name + " block (" + std::to_string(bx) + ", " + std::to_string(by) + ")";
                for (int r = 0; r < 4; ++r)
                    std::memcpy(b.bgra + 16 * r, &image.bgra[(size_t(by + r) * image.width + bx) * 4], 16);
                blocks.push_back(b);
            }
    return blocks;
}

// The 5:6:5 components of the endpoint words of a refinement output.
bool endpoints_within_one_step(const Output& a, const Output& b) {
    // Both outputs must have the same length, since the loop is bounded by a and reads b at the
    // same offsets; run_refine gives 48 bytes for either form.
    for (size_t off = 0; off + 8 <= a.size(); off += 8) {
        uint64_t x, y;
        std::memcpy(&x, &a[off], 8);
        std::memcpy(&y, &b[off], 8);
        // Red, green and blue are compared apart because closeness of the whole words says little.
        // 0x0800 and 0x07FF differ by 1 as numbers, yet their components are (1, 0, 0) and (0, 63,
        // 31), so the pair is rejected.
        const int shifts[3] = {11, 5, 0}, masks[3] = {31, 63, 31};
        for (int c = 0; c < 3; ++c) {
            const int u = int(x >> shifts[c]) & masks[c], v = int(y >> shifts[c]) & masks[c];
            if (u - v > 1 || v - u > 1) return false;
        }
    }
    return true;
}

// Decoded squared error of a YCoCg block whose half (bytes 0..7 or 8..15) is
// replaced by the given one, the other half from the portable encoder.
double ycocg_error(const Input_Block& b, const Output& half, uint32_t slot) {
    uint8_t block[16];
    const YCoCg_Block y = ycocg_of(b);
    uint64_t words[2];
    encode_ycocg_y_block(&words[0], &y.luma);
    encode_ycocg_cocg_block(&words[1], &y.chroma);
    // Bytes 0..7 hold the Y half and bytes 8..15 the CoCg half. Passing the portable half gives
    // the error of the fully portable block, which is the base the vector half is measured
    // against.
    std::memcpy(words + (slot == SLOT_ENCODE_YCOCG_Y ? 0 : 1), half.data(), 8);
    std::memcpy(block, words, 16);
    uint8_t rgba[64];
    decode_ycocg_dxt5_block(block, rgba);
    double e = 0;
    for (int i = 0; i < 16; ++i) {
        // The source is B, G, R and the decoder writes R, G, B, so the source order is turned
        // round here. Alpha does not count. A block that is off by 1 in each of its 48 components
        // has an error of 48.
        const int src[3] = {b.bgra[4 * i + 2], b.bgra[4 * i + 1], b.bgra[4 * i + 0]};
        for (int c = 0; c < 3; ++c) e += double(rgba[4 * i + c] - src[c]) * double(rgba[4 * i + c] - src[c]);
    }
    return e;
}

TEST(KernelForms, EveryVectorFormAgreesWithItsPortableForm) {
    const uint32_t features = cpu_features();
    const std::vector<Input_Block> blocks = input_blocks();
    int forms_run = 0;
    for (const Kernel_Form& form : kernel_forms()) {
        // A row for X | F is skipped on a processor with AVX2 but without FMA3, as calling the
        // kernel there could stop the program with an illegal instruction.
        if ((features & form.features) != form.features) continue;
        ++forms_run;
        size_t differing = 0, reported = 0;
        double extra_error = 0, base_error = 0;
        for (const Input_Block& b : blocks) {
            const Output expected = form.run(form.portable, b), actual = form.run(form.vector, b);
            if (expected == actual) continue;
            ++differing;
            bool acceptable = false;
            if (form.agreement == ENDPOINTS_WITHIN_ONE_STEP) {
                acceptable = endpoints_within_one_step(expected, actual);
            } else if (form.agreement == YCOCG_ROUNDING) {
                const double e0 = ycocg_error(b, expected, form.slot), e1 = ycocg_error(b, actual, form.slot);
                // Both sums cover the differing blocks alone, because equal ones have left the
                // loop by now. The limit below is thus relative to the error of the blocks
                // concerned and is not diluted by the many that agree.
                base_error += e0;
                extra_error += e1 - e0;
                // No single block fails here; the count and the summed error are judged after the
                // loop. One block may come out worse if others make up for it.
                acceptable = true;
            }
            // The counter moves just for unacceptable blocks, and the first three are printed in
            // full. Later ones add to differing without a message of their own.
            if (!acceptable && reported++ < 3)
                ADD_FAILURE() << form.name << " (slot " << form.slot << ") differs on " << b.origin << "\n  input    "
                              << hex_bytes(b.bgra, 64) << "\n  portable " << hex_bytes(expected.data(), expected.size())
                              << "\n  vector   " << hex_bytes(actual.data(), actual.size());
        }
        if (form.agreement != IDENTICAL) {
            // Rounding differences are rare, and cost no measurable quality.
            EXPECT_LE(differing, blocks.size() / 100) << form.name;
            // A base error of 5000 allows 50 more. A vector form with less error gives a negative
            // sum and passes. For the refinement both sums stay 0, so there this check holds
            // trivially and the count above is the effective one.
            EXPECT_LE(extra_error, 0.01 * base_error) << form.name;
        }
        std::printf("%-34s slot %3u: %zu of %zu blocks differ (error %.0f %+.0f)\n", form.name, form.slot, differing,
                    blocks.size(), base_error, extra_error);
    }
    // Without this the test would pass on such a processor without having compared anything.
    if (forms_run == 0) GTEST_SKIP() << "no vector instruction set on this processor";
}

// Whole frames: the vector kernel set against the portable one, per codec.
// The integer paths give identical textures; YCoCg-DXT5 differs in rare
// blocks on a rounding step, at no cost in quality.
TEST(KernelForms, VectorFramesMatchPortableFrames) {
    if (!(cpu_features() & CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    for (const Test_Image& image : test_images())
        for (uint32_t codec = 0; codec <= DXTENC_YCOCG_DXT5_ALPHA; ++codec) {
            std::vector<uint8_t> out[2];
            for (int v = 0; v < 2; ++v) {
                DxtEnc enc = {};
                // An empty mask gives the portable kernels in out[0], the full mask the vector
                // ones in out[1]. All other arguments are the same for both runs.
                const uint32_t mask = v ? uint32_t(SIMD_ALL) : 0u;
                ASSERT_EQ(0, init_dxt_encoder(&enc, uint16_t(image.width), uint16_t(image.height), codec, 1, 0,
                                              PIX_FMT_BGRA8, PAD_REPLICATE, 1, mask));
                out[v].resize(get_encoded_texture_size(uint16_t(image.width), uint16_t(image.height), codec, 0));
                const uint8_t* planes[4] = {image.bgra.data(), nullptr, nullptr, nullptr};
                const int64_t strides[4] = {int64_t(image.width) * 4, 0, 0, 0};
                dxt_encode_frame(&enc, out[v].data(), planes, strides);
            }
            // The codecs numbered below DXTENC_YCOCG_DXT5 must match byte for byte, and the
            // quality comparison after this branch is for the YCoCg ones.
            if (codec < DXTENC_YCOCG_DXT5) {
                EXPECT_TRUE(out[0] == out[1]) << image.name << " codec " << codec;
                continue;
            }
            const size_t pixels = size_t(image.width) * image.height;
            const std::vector<uint8_t> source = bgra_to_rgba(image.bgra.data(), pixels);
            double quality[2];
            for (int v = 0; v < 2; ++v) {
                const auto decoded = decode_texture(REFERENCE_YCOCG_DXT5, out[v].data(), image.width, image.height);
                // Channels 0 to 2 are the colour; alpha is left out because it is compared exactly
                // further down.
                quality[v] = psnr(decoded.data(), source.data(), pixels, {0, 1, 2});
            }
            // The bound works both ways, so a vector encoder that came out clearly better would
            // fail too.
            EXPECT_NEAR(quality[1], quality[0], 0.02) << image.name << " codec " << codec;
            if (codec != DXTENC_YCOCG_DXT5_ALPHA) continue;
            // The alpha texture of codec 5 is integer work: identical.
            const size_t first = out[0].size() / 24 * 16;
            // A block takes 24 bytes in this codec, 16 for colour and 8 for alpha, and all colour
            // blocks come first. With 256 blocks the size is 6144, first is 4096, and the last
            // 2048 bytes are compared.
            EXPECT_TRUE(std::equal(out[0].begin() + long(first), out[0].end(), out[1].begin() + long(first)))
                << image.name << " alpha texture";
        }
}

}  // namespace
