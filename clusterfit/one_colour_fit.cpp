/*
 * Builds, at compile time, one table per channel width that answers for any 8-bit value which
 * endpoint pair comes nearest to it on palette entry 0 and on entry 2. The fit itself is then
 * three lookups and a comparison of summed squared errors, because all channels of a pixel share
 * one palette index.
 */
#include "one_colour_fit.h"

#include <initializer_list>

namespace {

// Each target takes the first (start, end) pair, start in the outer loop,
// whose palette entry hits it exactly; the others take the pair of the
// nearest hit target, found by relaxing the distance until nothing changes.
constexpr One_Colour_Fit_Table make_one_colour_fit_table(uint32_t bits) {
    const uint32_t top = (1u << bits) - 1;
    // Repeats the top bits in the low ones so that the range ends at 255: 5-bit 1 becomes 8 and 31
    // becomes 255.
    const auto expand = [bits](uint32_t q) {
        return bits == 5 ? (q << 3 | q >> 2) : (q << 2 | q >> 4);
    };
    One_Colour_Fit_Table table{};
    for (int palette = 0; palette < 2; ++palette) {
        uint8_t start[256]{}, end[256]{};
        uint32_t error[256];
        // 255 marks a target not hit yet; such a neighbour can never pass the relaxation test
        // below, so only real pairs spread.
        for (uint32_t& e : error) e = 255;
        for (uint32_t s = 0; s <= top; ++s)
            for (uint32_t e = 0; e <= top; ++e) {
                const uint32_t t = palette == 0 ? expand(s) : (2 * expand(s) + expand(e)) / 3;
                if (error[t] != 0) {
                    start[t] = uint8_t(s);
                    end[t] = uint8_t(e);
                    error[t] = 0;
                }
            }
        for (bool changed = true; changed;) {
            changed = false;
            for (uint32_t t = 0; t < 256; ++t) {
                for (int side : {1, -1}) {
                    // At t = 0 with side -1, u wraps around, and the next line skips it before it
                    // is used as an index.
                    const uint32_t u = t + side;
                    if ((side == 1 && t == 255) || (side == -1 && t == 0)) continue;
                    // A tie keeps the pair already held: with 5 bits and palette 0, targets 0 and
                    // 8 are hit, 1 to 4 take the pair of 0 and 5 to 7 that of 8.
                    if (error[t] > error[u] + 1) {
                        start[t] = start[u];
                        end[t] = end[u];
                        error[t] = error[u] + 1;
                        changed = true;
                    }
                }
            }
        }
        for (uint32_t t = 0; t < 256; ++t) {
            One_Colour_Fit_Entry& entry = table.entry[t];
            if (palette == 0) {
                entry.start0 = start[t];
                entry.end0 = end[t];
                entry.error0 = uint8_t(error[t]);
            } else {
                entry.start2 = start[t];
                entry.end2 = end[t];
                entry.error2 = uint8_t(error[t]);
            }
        }
    }
    return table;
}

}  // namespace

constexpr One_Colour_Fit_Table One_Colour_Fit_Table_5 = make_one_colour_fit_table(5);
constexpr One_Colour_Fit_Table One_Colour_Fit_Table_6 = make_one_colour_fit_table(6);

void fit_one_colour(uint32_t r, uint32_t g, uint32_t b, uint8_t endpoints[8], uint8_t* index) {
    const One_Colour_Fit_Entry& er = One_Colour_Fit_Table_5.entry[r];
    const One_Colour_Fit_Entry& eg = One_Colour_Fit_Table_6.entry[g];
    const One_Colour_Fit_Entry& eb = One_Colour_Fit_Table_5.entry[b];
    const uint32_t error0 = er.error0 * er.error0 + eg.error0 * eg.error0 + eb.error0 * eb.error0;
    const uint32_t error2 = er.error2 * er.error2 + eg.error2 * eg.error2 + eb.error2 * eb.error2;
    // Equal errors keep index 0.
    const bool two = error2 < error0;
    const uint8_t e[8] = {two ? er.start2 : er.start0, two ? eg.start2 : eg.start0,
                          two ? eb.start2 : eb.start0, 0,
                          two ? er.end2 : er.end0,     two ? eg.end2 : eg.end0,
                          two ? eb.end2 : eb.end0,     0};
    for (int x = 0; x < 8; ++x) endpoints[x] = e[x];
    *index = two ? 2 : 0;
}
