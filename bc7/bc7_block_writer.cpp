/*
 * Packs a chosen encoding into the 128 bits of a BC7 block. A working copy is first normalised so
 * that the top index bit at each anchor pixel is clear, because that bit is not stored. The fields
 * then go out from the lowest bit upwards, with widths from the mode table; a width of zero writes
 * nothing, so one sequence of puts serves all modes. The anchor pass has to come before the
 * endpoints and p-bits are written, since it may swap them.
 */
#include "bc7_block_writer.h"

#include <cstring>
#include <utility>

#include "bc7_tables.h"

namespace {

struct Bit_Writer {
    uint64_t word[2] = {0, 0};
    int position = 0;

    void put(uint32_t value, int bits) {
        const uint64_t v = uint64_t(value) & ((uint64_t(1) << bits) - 1);
        if (position < 64) {
            word[0] |= v << position;
            // A field may straddle the two words: 7 bits at position 60 put their low 4 at the top
            // of word 0 and the other 3 at the bottom of word 1.
            if (position + bits > 64) word[1] |= v >> (64 - position);
        } else {
            word[1] |= v << (position - 64);
        }
        position += bits;
    }
};

// Swaps endpoints `first` to `first + count` of one subset and inverts the
// given indices of that subset so that the anchor's high index bit is clear.
void fix_anchor(Bc7_Encoded& b, uint8_t* indices, int index_bits, int subsets, int subset,
                int first_channel, int channel_count, bool swap_pbits) {
    const int anchor = bc7_anchor_of(subsets, b.partition, subset);
    const int top = (1 << index_bits) - 1;
    // With 3-bit indices top is 7, so an anchor index of 0 to 3 stays and one of 4 to 7 causes the
    // swap, which turns 5 into 2.
    if (indices[anchor] <= top >> 1) return;
    for (int c = first_channel; c < first_channel + channel_count; ++c)
        std::swap(b.endpoint[subset][0][c], b.endpoint[subset][1][c]);
    if (swap_pbits) std::swap(b.pbit[subset][0], b.pbit[subset][1]);
    for (int i = 0; i < 16; ++i)
        if (bc7_subset_of(subsets, b.partition, i) == subset) indices[i] = uint8_t(top - indices[i]);
}

}  // namespace

void write_bc7_block(const Bc7_Encoded& source, uint8_t out[16]) {
    Bc7_Encoded b = source;
    const Bc7_Mode_Info& m = bc7_mode_info[b.mode];
    const int subsets = m.subsets;
    const bool has_alpha = m.alpha_bits != 0;

    if (m.index2_bits == 0) {
        for (int s = 0; s < subsets; ++s)
            fix_anchor(b, b.index, m.index_bits, subsets, s, 0, has_alpha ? 4 : 3, m.endpoint_pbits != 0);
    } else {
        // Modes 4 and 5: colour and alpha have index sets of their own, both
        // anchored at pixel 0. In mode 4 the selection bit swaps their sizes.
        const bool swapped = b.index_selection != 0;
        const int colour_bits = swapped ? m.index2_bits : m.index_bits;
        const int alpha_bits = swapped ? m.index_bits : m.index2_bits;
        uint8_t* colour = swapped ? b.index2 : b.index;
        uint8_t* alpha = swapped ? b.index : b.index2;
        fix_anchor(b, colour, colour_bits, 1, 0, 0, 3, false);
        fix_anchor(b, alpha, alpha_bits, 1, 0, 3, 1, false);
    }

    Bit_Writer w;
    // The mode is a run of zeros ended by a one: mode 3 takes four bits, the lowest three clear.
    w.put(1u << b.mode, b.mode + 1);
    w.put(b.partition, m.partition_bits);
    w.put(b.rotation, m.rotation_bits);
    w.put(b.index_selection, m.index_selection_bits);
    for (int c = 0; c < (has_alpha ? 4 : 3); ++c) {
        const int bits = c == 3 ? m.alpha_bits : m.color_bits;
        for (int s = 0; s < subsets; ++s)
            for (int e = 0; e < 2; ++e) w.put(b.endpoint[s][e][c], bits);
    }
    if (m.endpoint_pbits)
        for (int s = 0; s < subsets; ++s)
            for (int e = 0; e < 2; ++e) w.put(b.pbit[s][e], 1);
    if (m.shared_pbits)
        for (int s = 0; s < subsets; ++s) w.put(b.pbit[s][0], 1);
    for (int i = 0; i < 16; ++i) {
        // Pixel 0 is the anchor of subset 0; further subsets look theirs up. An anchor index takes
        // one bit less.
        bool anchor = i == 0;
        for (int s = 1; s < subsets; ++s) anchor |= i == bc7_anchor_of(subsets, b.partition, s);
        w.put(b.index[i], m.index_bits - (anchor ? 1 : 0));
    }
    if (m.index2_bits)
        for (int i = 0; i < 16; ++i) w.put(b.index2[i], m.index2_bits - (i == 0 ? 1 : 0));

    for (int i = 0; i < 8; ++i) {
        out[i] = uint8_t(w.word[0] >> (8 * i));
        out[8 + i] = uint8_t(w.word[1] >> (8 * i));
    }
}
