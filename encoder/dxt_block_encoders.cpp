// DXT1 and DXT5 block encoders of the Fast quality and the shared colour steps.
#include "dxt_block_encoders.h"

#include <cstring>

namespace {

// Builds the 8-byte colour half of a DXT block and, for DXT5, the 8-byte alpha half before it. A
// fetch kernel fills a planar block and reports whether it is a single colour; single colours go
// through the lookup tables, other blocks through endpoint search, index match, refinement and, if
// the endpoints moved, a second match. The result passes through one writer that keeps colour0 >=
// colour1. The kernels come from slots of the record passed in, so the slots this path uses must
// be installed before a block is encoded.
void store_colour_block(uint8_t* output, uint32_t colour0, uint32_t colour1, uint32_t indices) {
    const uint16_t c0 = uint16_t(colour0), c1 = uint16_t(colour1);
    std::memcpy(output, &c0, 2);
    std::memcpy(output + 2, &c1, 2);
    std::memcpy(output + 4, &indices, 4);
}

// These four words repeat one 2-bit index sixteen times. Refinement then has a zero determinant,
// so the caller has to choose another route. The upper 32 bits must be clear for the comparison to
// work.
bool all_indices_equal(uint64_t x) {
    return x == 0 || x == 0x55555555 || x == 0xAAAAAAAA || x == 0xFFFFFFFF;
}

}  // namespace

// For every 8-bit value v, the first endpoint pair (first, second), second in
// the outer loop and first in the inner, that minimises
// |floor((2 E(first) + E(second)) / 3) - v| + floor(|E(first) - E(second)| * 3 / 100),
// E the bit-replicating expansion: v lands on palette index 2, with a small
// penalty on distant endpoints. (The tests rebuild both tables by this rule.)
const Solid_Colour_Table Solid_Colour_Table_5 = {{
    {0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 1},
    {1, 1}, {2, 0}, {2, 0}, {0, 4}, {2, 1}, {2, 1}, {2, 1}, {3, 0},
    {3, 0}, {3, 0}, {3, 1}, {1, 5}, {3, 2}, {3, 2}, {4, 0}, {4, 0},
    {4, 1}, {4, 1}, {4, 2}, {4, 2}, {4, 2}, {3, 5}, {5, 1}, {5, 1},
    {5, 2}, {4, 4}, {5, 3}, {5, 3}, {5, 3}, {6, 2}, {6, 2}, {6, 2},
    {6, 3}, {5, 5}, {6, 4}, {6, 4}, {4, 8}, {7, 3}, {7, 3}, {7, 3},
    {7, 4}, {7, 4}, {7, 4}, {7, 5}, {5, 9}, {7, 6}, {7, 6}, {8, 4},
    {8, 4}, {8, 5}, {8, 5}, {8, 6}, {8, 6}, {8, 6}, {7, 9}, {9, 5},
    {9, 5}, {9, 6}, {8, 8}, {9, 7}, {9, 7}, {9, 7}, {10, 6}, {10, 6},
    {10, 6}, {10, 7}, {9, 9}, {10, 8}, {10, 8}, {8, 12}, {11, 7}, {11, 7},
    {11, 7}, {11, 8}, {11, 8}, {11, 8}, {11, 9}, {9, 13}, {11, 10}, {11, 10},
    {12, 8}, {12, 8}, {12, 9}, {12, 9}, {12, 10}, {12, 10}, {12, 10}, {11, 13},
    {13, 9}, {13, 9}, {13, 10}, {12, 12}, {13, 11}, {13, 11}, {13, 11}, {14, 10},
    {14, 10}, {14, 10}, {14, 11}, {13, 13}, {14, 12}, {14, 12}, {12, 16}, {15, 11},
    {15, 11}, {15, 11}, {15, 12}, {15, 12}, {15, 12}, {15, 13}, {13, 17}, {15, 14},
    {15, 14}, {16, 12}, {16, 12}, {16, 13}, {16, 13}, {16, 14}, {16, 14}, {16, 14},
    {15, 17}, {17, 13}, {17, 13}, {17, 14}, {16, 16}, {17, 15}, {17, 15}, {17, 15},
    {18, 14}, {18, 14}, {18, 14}, {18, 15}, {17, 17}, {18, 16}, {18, 16}, {16, 20},
    {19, 15}, {19, 15}, {19, 15}, {19, 16}, {19, 16}, {19, 16}, {19, 17}, {17, 21},
    {19, 18}, {19, 18}, {20, 16}, {20, 16}, {20, 17}, {20, 17}, {20, 18}, {20, 18},
    {20, 18}, {19, 21}, {21, 17}, {21, 17}, {21, 18}, {20, 20}, {21, 19}, {21, 19},
    {21, 19}, {22, 18}, {22, 18}, {22, 18}, {22, 19}, {21, 21}, {22, 20}, {22, 20},
    {20, 24}, {23, 19}, {23, 19}, {23, 19}, {23, 20}, {23, 20}, {23, 20}, {23, 21},
    {21, 25}, {23, 22}, {23, 22}, {24, 20}, {24, 20}, {24, 21}, {24, 21}, {24, 22},
    {24, 22}, {24, 22}, {23, 25}, {25, 21}, {25, 21}, {25, 22}, {24, 24}, {25, 23},
    {25, 23}, {25, 23}, {26, 22}, {26, 22}, {26, 22}, {26, 23}, {25, 25}, {26, 24},
    {26, 24}, {24, 28}, {27, 23}, {27, 23}, {27, 23}, {27, 24}, {27, 24}, {27, 24},
    {27, 25}, {25, 29}, {27, 26}, {27, 26}, {28, 24}, {28, 24}, {28, 25}, {28, 25},
    {28, 26}, {28, 26}, {28, 26}, {27, 29}, {29, 25}, {29, 25}, {29, 26}, {28, 28},
    {29, 27}, {29, 27}, {29, 27}, {30, 26}, {30, 26}, {30, 26}, {30, 27}, {29, 29},
    {30, 28}, {30, 28}, {30, 28}, {31, 27}, {31, 27}, {31, 27}, {31, 28}, {31, 28},
    {31, 28}, {31, 29}, {31, 29}, {31, 30}, {31, 30}, {31, 30}, {31, 31}, {31, 31},
}};

// Entry 43 is {8, 16}: they expand to 32 and 65, and (2 * 32 + 65) / 3 = 43 exactly. Their
// distance of 33 costs 33 * 3 / 100 = 0; the penalty starts at a distance of 34.
const Solid_Colour_Table Solid_Colour_Table_6 = {{
    {0, 0}, {0, 1}, {1, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0},
    {3, 0}, {3, 1}, {4, 0}, {4, 0}, {4, 1}, {5, 0}, {5, 1}, {6, 0},
    {6, 0}, {6, 1}, {7, 0}, {7, 0}, {7, 1}, {8, 0}, {8, 1}, {8, 1},
    {8, 2}, {9, 1}, {9, 2}, {9, 2}, {9, 3}, {10, 2}, {10, 3}, {10, 3},
    {10, 4}, {11, 3}, {11, 4}, {11, 4}, {11, 5}, {12, 4}, {12, 5}, {12, 5},
    {12, 6}, {13, 5}, {13, 6}, {8, 16}, {13, 7}, {14, 6}, {14, 7}, {9, 17},
    {14, 8}, {15, 7}, {15, 8}, {11, 16}, {15, 9}, {15, 10}, {16, 8}, {16, 9},
    {16, 10}, {15, 13}, {17, 9}, {17, 10}, {17, 11}, {15, 16}, {18, 10}, {18, 11},
    {18, 12}, {16, 16}, {19, 11}, {19, 12}, {19, 13}, {17, 17}, {20, 12}, {20, 13},
    {20, 14}, {19, 16}, {21, 13}, {21, 14}, {21, 15}, {20, 17}, {22, 14}, {22, 15},
    {25, 10}, {22, 16}, {23, 15}, {23, 16}, {26, 11}, {23, 17}, {24, 16}, {24, 17},
    {27, 12}, {24, 18}, {25, 17}, {25, 18}, {28, 13}, {25, 19}, {26, 18}, {26, 19},
    {29, 14}, {26, 20}, {27, 19}, {27, 20}, {30, 15}, {27, 21}, {28, 20}, {28, 21},
    {28, 21}, {28, 22}, {29, 21}, {29, 22}, {24, 32}, {29, 23}, {30, 22}, {30, 23},
    {25, 33}, {30, 24}, {31, 23}, {31, 24}, {27, 32}, {31, 25}, {31, 26}, {32, 24},
    {32, 25}, {32, 26}, {31, 29}, {33, 25}, {33, 26}, {33, 27}, {31, 32}, {34, 26},
    {34, 27}, {34, 28}, {32, 32}, {35, 27}, {35, 28}, {35, 29}, {33, 33}, {36, 28},
    {36, 29}, {36, 30}, {35, 32}, {37, 29}, {37, 30}, {37, 31}, {36, 33}, {38, 30},
    {38, 31}, {41, 26}, {38, 32}, {39, 31}, {39, 32}, {42, 27}, {39, 33}, {40, 32},
    {40, 33}, {43, 28}, {40, 34}, {41, 33}, {41, 34}, {44, 29}, {41, 35}, {42, 34},
    {42, 35}, {45, 30}, {42, 36}, {43, 35}, {43, 36}, {46, 31}, {43, 37}, {44, 36},
    {44, 37}, {44, 37}, {44, 38}, {45, 37}, {45, 38}, {40, 48}, {45, 39}, {46, 38},
    {46, 39}, {41, 49}, {46, 40}, {47, 39}, {47, 40}, {43, 48}, {47, 41}, {47, 42},
    {48, 40}, {48, 41}, {48, 42}, {47, 45}, {49, 41}, {49, 42}, {49, 43}, {47, 48},
    {50, 42}, {50, 43}, {50, 44}, {48, 48}, {51, 43}, {51, 44}, {51, 45}, {49, 49},
    {52, 44}, {52, 45}, {52, 46}, {51, 48}, {53, 45}, {53, 46}, {53, 47}, {52, 49},
    {54, 46}, {54, 47}, {57, 42}, {54, 48}, {55, 47}, {55, 48}, {58, 43}, {55, 49},
    {56, 48}, {56, 49}, {59, 44}, {56, 50}, {57, 49}, {57, 50}, {60, 45}, {57, 51},
    {58, 50}, {58, 51}, {61, 46}, {58, 52}, {59, 51}, {59, 52}, {62, 47}, {59, 53},
    {60, 52}, {60, 53}, {60, 53}, {60, 54}, {61, 53}, {61, 54}, {61, 54}, {61, 55},
    {62, 54}, {62, 55}, {62, 55}, {62, 56}, {63, 55}, {63, 56}, {63, 56}, {63, 57},
    {63, 58}, {63, 59}, {63, 59}, {63, 60}, {63, 61}, {63, 62}, {63, 62}, {63, 63},
}};

// In DXT1, colour0 > colour1 selects the four-colour palette, and the reverse order would turn
// index 3 into black. Exchanging the endpoints swaps index 0 with 1 and 2 with 3, which is what
// flipping the low bit of each index does.
void write_ordered_colour_block(uint8_t* output, uint64_t e0, uint64_t e1, uint64_t indices) {
    // Index 0 reads colour0 alone, so colour1 can be 0, and e0 >= 0 keeps the order without an
    // exchange.
    if (indices == 0) store_colour_block(output, uint32_t(e0), 0, 0);
    else if (e0 >= e1) store_colour_block(output, uint32_t(e0), uint32_t(e1), uint32_t(indices));
    else store_colour_block(output, uint32_t(e1), uint32_t(e0), uint32_t(indices) ^ 0x55555555u);
}

// Looks up each channel on its own, so e0 may come out below e1 and the pair needs the ordered
// writer. The arguments index 256-entry tables and must not exceed 255.
void get_solid_colour_endpoints(uint32_t r, uint32_t g, uint32_t b, uint64_t* e0, uint64_t* e1) {
    const auto& t5 = Solid_Colour_Table_5.entry;
    const auto& t6 = Solid_Colour_Table_6.entry;
    *e0 = uint64_t(t5[r][0]) << 11 | uint64_t(t6[g][0]) << 5 | t5[b][0];
    *e1 = uint64_t(t5[r][1]) << 11 | uint64_t(t6[g][1]) << 5 | t5[b][1];
}

// Grey 128 gives red and blue {15, 17} and green {34, 27}, so e0 = 0x7C4F and e1 = 0x8B71. As e0 <
// e1, the writer stores 0x8B71 first and turns the index word 0xAAAAAAAA into 0xFFFFFFFF.
void encode_solid_colour_block(uint8_t* output, uint32_t r, uint32_t g, uint32_t b) {
    uint64_t e0, e1;
    get_solid_colour_endpoints(r, g, b, &e0, &e1);
    // Equal endpoints of 0 or 0xFFFF are stored with index 0 throughout. Other equal pairs keep
    // index 2, which still decodes to the same colour because the palette entry is a blend of two
    // identical colours.
    if (e0 == e1 && (e0 == 0 || e0 == 0xFFFF)) store_colour_block(output, uint32_t(e0), 0, 0);
    else write_ordered_colour_block(output, e0, e1, 0xAAAAAAAA);
}

void encode_fast_colour_block(uint8_t* output, const Planar_RGB_Block& block,
                              const Kernel_Record& kernels) {
    const auto optimize = slot_kernel<Optimize_DXT1_Endpoints_Fn>(kernels, SLOT_OPTIMIZE_DXT1_ENDPOINTS);
    const auto match = slot_kernel<Match_DXT1_Indices_Fn>(kernels, SLOT_MATCH_DXT1_INDICES);
    const auto refine = slot_kernel<Refine_DXT1_Endpoints_Fn>(kernels, SLOT_REFINE_DXT1_ENDPOINTS);

    Block_Colour_Stats stats = {};
    // x must start at 0: when the search returns equal endpoints the match is skipped, and the
    // zero word then sends the block to the solid-colour route below.
    uint64_t e0, e1, x = 0;
    optimize(&block, &e0, &e1, &stats);
    if (e0 != e1) match(&block, e0, e1, &x, Expand_565_Table);

    uint64_t f0, f1;
    // With one index for all pixels the refinement would divide by zero, so the endpoints are
    // taken from the block's mean colour, which optimize left in stats.
    if (all_indices_equal(x))
        get_solid_colour_endpoints(stats.word[STATS_MEAN_R], stats.word[STATS_MEAN_G],
                                   stats.word[STATS_MEAN_B], &f0, &f1);
    else
        refine(&block, &f0, &f1, x, &stats);

    // Unchanged endpoints mean x still fits them, which saves the second match.
    if (f0 == e0 && f1 == e1) {
        write_ordered_colour_block(output, e0, e1, x);
    } else if (f0 == f1) {
        // One colour is left, so index 0 for all pixels describes the block.
        store_colour_block(output, uint32_t(f0), 0, 0);
    } else {
        // x was chosen for e0 and e1, so moved endpoints need new indices. The two branches above
        // guarantee f0 != f1 here.
        uint64_t y;
        match(&block, f0, f1, &y, Expand_565_Table);
        write_ordered_colour_block(output, f0, f1, y);
    }
}

// The first byte is the first palette value and the zero index bits select it for all 16 pixels,
// so the second value, 0, is not used.
void encode_constant_single_channel_block(uint8_t* output, uint8_t value) {
    std::memset(output, 0, 8);
    output[0] = value;
}

namespace {

void encode_colour_half_q1(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                           const Kernel_Record& kernels) {
    Planar_RGB_Block block;
    uint64_t solid;
    // The fetch must run first, since it fills both the block and the solid flag. Only the first
    // three planes are passed; alpha is handled apart.
    slot_kernel<Fetch_Planar_RGB_Basic_Fn>(kernels, SLOT_FETCH_PLANAR_RGB_BASIC)(
        &block, planes[0], planes[1], planes[2], strides[0], strides[1], strides[2], &solid);
    // A set flag means the pixels share a colour, so pixel 0 stands for the block.
    if (solid) encode_solid_colour_block(output, block.r[0], block.g[0], block.b[0]);
    else encode_fast_colour_block(output, block, kernels);
}

// Alpha of the Fast quality: the eight-value palette from maximum to minimum,
// each value placed by integer rounding on the scale between them.
void encode_alpha_half_q1(uint8_t* output, const uint8_t* values, uint32_t lo, uint32_t hi) {
    // Needs lo < hi and values within lo..hi: the arithmetic is unsigned, and d = 0 would wrap the
    // bias. The caller sends lo == hi elsewhere.
    const uint32_t d = hi - lo;
    // bias stays below d, so lo gives level 0 and hi gives level 7 exactly. For d = 100 it is 52.
    const uint32_t bias = d <= 7 ? d - 1 : d / 2 + 2;
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        // floor((7 (a - lo) + bias) / d) by three compare-and-subtract steps.
        uint32_t t = 7 * (values[i] - lo) + bias, level = 0;
        // With lo = 50, hi = 150 and a = 120, t = 7 * 70 + 52 = 542. Taking off 400 leaves 142 and
        // level 4, the 200 step fails, and the 100 step gives level 5. As t < 8d, the steps 4, 2
        // and 1 cover the range.
        if (t >= 4 * d) t -= 4 * d, level += 4;
        if (t >= 2 * d) t -= 2 * d, level += 2;
        if (t >= d) level += 1;
        // The palette lists hi, then lo, then six blends falling from hi to lo. Level 5 becomes
        // index 3, which is (5 * 150 + 2 * 50) / 7 = 121 for the value 120 above.
        const uint32_t index = level == 0 ? 1 : level == 7 ? 0 : 8 - level;
        bits |= uint64_t(index) << (3 * i);
    }
    // Storing the larger value first selects the eight-value palette; the other order would mean
    // six values plus 0 and 255.
    output[0] = uint8_t(hi);
    output[1] = uint8_t(lo);
    // Sixteen 3-bit indices fill 48 bits, written lowest byte first with pixel 0 in the lowest
    // bits.
    for (int k = 0; k < 6; ++k) output[2 + k] = uint8_t(bits >> (8 * k));
}

}  // namespace

void encode_dxt1_block_q1(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels) {
    encode_colour_half_q1(output, planes, strides, kernels);
}

void encode_dxt5_block_q1(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels) {
    Single_Channel_Block alpha;
    uint64_t lo, hi;
    // Fills alpha.value and its range lo..hi, which decides between the two alpha forms below.
    slot_kernel<Alpha_Extractor_Fn>(kernels, SLOT_EXTRACT_ALPHA)(alpha.value, planes[0], planes[3],
                                                                 strides[0], strides[3], &lo, &hi);
    // A zero range has no scale to place values on, so it must not reach encode_alpha_half_q1.
    if (lo == hi) encode_constant_single_channel_block(output, uint8_t(lo));
    else encode_alpha_half_q1(output, alpha.value, uint32_t(lo), uint32_t(hi));
    // The alpha half takes bytes 0 to 7 and the colour half bytes 8 to 15.
    encode_colour_half_q1(output + 8, planes, strides, kernels);
}
