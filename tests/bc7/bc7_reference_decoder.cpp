/*
 * Turns a 16-byte block back into pixels by reading its fields in stream order: mode, partition,
 * rotation, index selection, endpoints, p-bits, then indices. The mode number picks a row of field
 * widths, and that row drives the rest of the decoding, with a width of zero standing for an
 * absent field. Pattern and anchor lookups decide which endpoints a pixel blends and which indices
 * are stored one bit short. The bit reader carries the position from field to field, so the reads
 * cannot be reordered.
 */
#include "bc7_reference_decoder.h"

#include <cstring>
#include <utility>

namespace bc7_reference {
namespace {

// Two- and three-subset patterns, one string per pattern, pixels in row order.
const char* const two_subsets[64] = {
    "0011001100110011", "0001000100010001", "0111011101110111", "0001001100110111",
    "0000000100010011", "0011011101111111", "0001001101111111", "0000000100110111",
    "0000000000010011", "0011011111111111", "0000000101111111", "0000000000010111",
    "0001011111111111", "0000000011111111", "0000111111111111", "0000000000001111",
    "0000100011101111", "0111000100000000", "0000000010001110", "0111001100010000",
    "0011000100000000", "0000100011001110", "0000000010001100", "0111001100110001",
    "0011000100010000", "0000100010001100", "0110011001100110", "0011011001101100",
    "0001011111101000", "0000111111110000", "0111000110001110", "0011100110011100",
    "0101010101010101", "0000111100001111", "0101101001011010", "0011001111001100",
    "0011110000111100", "0101010110101010", "0110100101101001", "0101101010100101",
    "0111001111001110", "0001001111001000", "0011001001001100", "0011101111011100",
    "0110100110010110", "0011110011000011", "0110011010011001", "0000011001100000",
    "0100111001000000", "0010011100100000", "0000001001110010", "0000010011100100",
    "0110110010010011", "0011011011001001", "0110001110011100", "0011100111000110",
    "0110110011001001", "0110001100111001", "0111111010000001", "0001100011100111",
    "0000111100110011", "0011001111110000", "0010001011101110", "0100010001110111",
};

// Digits 0 to 2 name the subset. Mode 0 has four partition bits and so reaches just the first 16
// patterns.
const char* const three_subsets[64] = {
    "0011001102212222", "0001001122112221", "0000200122112211", "0222002200110111",
    "0000000011221122", "0011001100220022", "0022002211111111", "0011001122112211",
    "0000000011112222", "0000111111112222", "0000111122222222", "0012001200120012",
    "0112011201120112", "0122012201220122", "0011011211221222", "0011200122002220",
    "0001001101121122", "0111001120012200", "0000112211221122", "0022002200221111",
    "0111011102220222", "0001000122212221", "0000001101220122", "0000110022102210",
    "0122012200110000", "0012001211222222", "0110122112210110", "0000011012211221",
    "0022110211020022", "0110011020022222", "0011012201220011", "0000200022112221",
    "0000000211221222", "0222002200120011", "0011001200220222", "0120012001200120",
    "0000111122220000", "0120120120120120", "0120201212010120", "0011220011220011",
    "0011112222000011", "0101010122222222", "0000000021212121", "0022112200221122",
    "0022001100220011", "0220122102201221", "0101222222220101", "0000212121212121",
    "0101010101012222", "0222011102220111", "0002111200021112", "0000211221122112",
    "0222011101110222", "0002111211120002", "0110011001102222", "0000000021122112",
    "0110011022222222", "0022001100110022", "0022112211220022", "0000000000002112",
    "0002000100020001", "0222122202221222", "0101222222222222", "0111201122012220",
};

// The pixel of subset 1 whose index is stored without its top bit. Pattern 17, "0111000100000000",
// has anchor 2, and its pixel 2 is indeed a 1.
const uint8_t two_subset_anchor[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
    15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
    6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};
// Anchors of subset 1 here and of subset 2 in the next table. Pattern 0, "0011001102212222", has
// anchors 3 and 15, where its digits are 1 and 2.
const uint8_t three_subset_anchor_second[64] = {
    3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
    3,  3,  8,  15, 3,  3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
    8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
    3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
const uint8_t three_subset_anchor_third[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
    15, 8,  15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
    15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
    15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Shares of the second endpoint in 64ths, by index.
const int weights_2[4] = {0, 21, 43, 64};
const int weights_3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int weights_4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Field widths in bits, apart from subsets, which is a count, and the two p-bit members, which are
// flags. No row sets both flags.
struct Mode {
    int subsets, partition_bits, rotation_bits, selection_bits, colour_bits, alpha_bits;
    int pbits_per_endpoint, pbits_per_subset, index_bits, second_index_bits;
};
// Indexed by mode number; each row must account for all 128 bits. Mode 6 has 7 mode bits, 2 * 4 *
// 7 = 56 endpoint bits, 2 p-bits and 4 * 16 - 1 = 63 index bits.
const Mode modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Reads from the lowest bit of the first byte upwards. It does not check for the end of the block
// and relies on the mode rows adding up to 128 bits.
class Bit_Reader {
public:
    explicit Bit_Reader(const uint8_t* bytes) : bytes_(bytes) {}
    // The first bit read becomes bit 0 of the result, so fields may cross bytes: three bits from
    // position 6 are bits 6 and 7 of one byte, then bit 0 of the next. A count of zero returns 0
    // and does not move.
    int read(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i, ++at_) value |= ((bytes_[at_ >> 3] >> (at_ & 7)) & 1) << i;
        return value;
    }
    int at() const { return at_; }

private:
    const uint8_t* bytes_;
    int at_ = 0;
};

int weight(int bits, int index) {
    return bits == 2 ? weights_2[index] : bits == 3 ? weights_3[index] : weights_4[index];
}

// Expects at least 4 bits, since the top bits are copied down just once. For 16 in 5 bits, 16 << 3
// is 128, 128 >> 5 is 4, and the result is 132. Values of 8 bits come back unchanged.
int widen(int value, int bits) {
    // Left-justify in 8 bits and fill the low bits with the top ones.
    value <<= 8 - bits;
    return value | (value >> bits);
}

// With one subset the loop does not run, and pixel 0 is the sole anchor.
bool is_anchor(int subsets, int partition, int pixel) {
    if (pixel == 0) return true;
    for (int s = 1; s < subsets; ++s)
        if (anchor_of(subsets, partition, s) == pixel) return true;
    return false;
}

}  // namespace

// With one subset the partition is ignored and each pixel belongs to subset 0.
int subset_of(int subsets, int partition, int pixel) {
    if (subsets == 2) return two_subsets[partition][pixel] - '0';
    if (subsets == 3) return three_subsets[partition][pixel] - '0';
    return 0;
}

int anchor_of(int subsets, int partition, int subset) {
    if (subset == 0) return 0;
    if (subsets == 2) return two_subset_anchor[partition];
    return subset == 1 ? three_subset_anchor_second[partition] : three_subset_anchor_third[partition];
}

int decode_block(const uint8_t block[16], uint8_t rgba[64]) {
    // The mode is the number of zero bits below the lowest set bit: a first byte of 0x40 gives
    // mode 6.
    int mode_number = 0;
    while (mode_number < 8 && !((block[0] >> mode_number) & 1)) ++mode_number;
    if (mode_number == 8) {
        std::memset(rgba, 0, 64);
        return -1;
    }
    const Mode& m = modes[mode_number];
    Bit_Reader in(block);
    // Steps over the mode's zeros and the set bit that ends them.
    in.read(mode_number + 1);
    const int partition = in.read(m.partition_bits);
    const int rotation = in.read(m.rotation_bits);
    const int selection = in.read(m.selection_bits);

    int endpoint[3][2][4] = {};  // [subset][end][channel]
    // The stream holds one channel at a time, with both ends of each subset inside it, so the
    // channel loop must be the outer one. A mode without alpha bits gets 255.
    for (int c = 0; c < 4; ++c) {
        const int bits = c < 3 ? m.colour_bits : m.alpha_bits;
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e) endpoint[s][e][c] = bits ? in.read(bits) : 255;
    }
    // Precision of each endpoint channel after its p-bit.
    int colour_precision = m.colour_bits, alpha_precision = m.alpha_bits;
    // P-bits come after all the endpoint values, either one for each end or one shared by both
    // ends of a subset.
    if (m.pbits_per_endpoint || m.pbits_per_subset) {
        int pbit[3][2];
        for (int s = 0; s < m.subsets; ++s) {
            if (m.pbits_per_endpoint) {
                pbit[s][0] = in.read(1);
                pbit[s][1] = in.read(1);
            }
        }
        if (m.pbits_per_subset)
            for (int s = 0; s < m.subsets; ++s) pbit[s][0] = pbit[s][1] = in.read(1);
        // The p-bit becomes the new lowest bit. Absent alpha is left out, as shifting its 255
        // would give 510 or 511.
        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e)
                for (int c = 0; c < 4; ++c)
                    if (c < 3 || m.alpha_bits) endpoint[s][e][c] = endpoint[s][e][c] << 1 | pbit[s][e];
        ++colour_precision;
        // A zero stays zero, which keeps the widening below away from the constant 255.
        if (alpha_precision) ++alpha_precision;
    }
    for (int s = 0; s < m.subsets; ++s)
        for (int e = 0; e < 2; ++e)
            for (int c = 0; c < 4; ++c) {
                if (c < 3) endpoint[s][e][c] = widen(endpoint[s][e][c], colour_precision);
                else if (alpha_precision) endpoint[s][e][c] = widen(endpoint[s][e][c], alpha_precision);
            }

    // An anchor's index is read one bit short, and its missing top bit counts as zero because the
    // reader fills from the bottom.
    int first_index[16], second_index[16] = {};
    for (int i = 0; i < 16; ++i)
        first_index[i] = in.read(m.index_bits - (is_anchor(m.subsets, partition, i) ? 1 : 0));
    // The second set follows the whole first set. Modes that have it use one subset, so pixel 0 is
    // the only anchor.
    if (m.second_index_bits)
        for (int i = 0; i < 16; ++i) second_index[i] = in.read(m.second_index_bits - (i == 0 ? 1 : 0));

    for (int i = 0; i < 16; ++i) {
        const int s = subset_of(m.subsets, partition, i);
        int colour_bits = m.index_bits, colour_index = first_index[i];
        int alpha_bits = m.index_bits, alpha_index = first_index[i];
        if (m.second_index_bits) {
            alpha_bits = m.second_index_bits, alpha_index = second_index[i];
            // The selection bit exchanges the two index sets. The widths must move with the
            // indices, or the wrong weight table would be used.
            if (selection) {
                std::swap(colour_bits, alpha_bits);
                std::swap(colour_index, alpha_index);
            }
        }
        int out[4];
        for (int c = 0; c < 4; ++c) {
            const int w = c < 3 ? weight(colour_bits, colour_index) : weight(alpha_bits, alpha_index);
            // Adding 32 rounds to nearest. Between 0 and 255 with weight 21, (21 * 255 + 32) >> 6
            // gives 84.
            out[c] = ((64 - w) * endpoint[s][0][c] + w * endpoint[s][1][c] + 32) >> 6;
        }
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after blending,
        // because the stored alpha has its own precision and index.
        if (rotation) std::swap(out[3], out[rotation - 1]);
        for (int c = 0; c < 4; ++c) rgba[4 * i + c] = uint8_t(out[c]);
    }
    return mode_number;
}

}  // namespace bc7_reference
