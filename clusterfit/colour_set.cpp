/*
 * Reduces the sixteen pixels of a block to distinct colours in two passes: the first packs each
 * pixel's three channels into one word, the second looks that word up among the earlier pixels and
 * either counts a repeat or adds a colour.
 */
#include "colour_set.h"

#include <cstring>

void collect_block_colours(Colour4* colours, uint64_t* n, uint32_t* map_counts,
                           const uint8_t* plane0, const uint8_t*, const uint8_t*, int64_t stride0,
                           int64_t, int64_t) {
    // Two pixels are one colour when their R, G, B words are equal.
    uint32_t word[16];
    for (int row = 0; row < 4; ++row) {
        const uint8_t* p = plane0 + row * stride0;
        for (int column = 0; column < 4; ++column, p += 4)
            word[4 * row + column] = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
    }
    uint32_t* map = map_counts;
    uint32_t* count = map_counts + 16;
    uint32_t colour_count = 0;
    for (int p = 0; p < 16; ++p) {
        // A hit at q < p can reuse map[q], already set; q == p means the colour is new.
        int q = 0;
        while (q < p && word[q] != word[p]) ++q;
        if (q < p) {
            const uint32_t k = map[q];
            ++count[k];
            map[p] = k;
            continue;
        }
        Colour4& c = colours[colour_count];
        c.r = float(word[p] & 0xFF) / 255.0f;
        c.g = float(word[p] >> 8 & 0xFF) / 255.0f;
        c.b = float(word[p] >> 16) / 255.0f;
        count[colour_count] = 1;
        map[p] = colour_count++;
    }
    *n = colour_count;
}
