// Distinct colours of a block, AVX (128-bit operations).
//
// The block stays in four vectors of colour words, one per row. The 16 pixel
// steps are unrolled: a pixel not yet taken opens the next colour, and every
// pixel of its row and of the later rows with the same colour word is taken
// at once (its lane overwritten by a marker no colour word can equal, since
// a colour word's top byte is 0). The scan ends as soon as all 16 pixels are
// assigned.
#include <immintrin.h>

#include <utility>

#include "cluster_fit_setup_vector.h"

namespace {

constexpr uint32_t taken = 0xFFFFFFFFu;

// The 16 steps are meant to be one straight run of code.
#define ORVEL_UNROLLED inline __attribute__((always_inline))

// Bits set in each 4-bit lane mask.
constexpr uint8_t lane_count[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct Scan {
    __m128i row[4];  // colour words (R, G, B, 0 from the lowest byte), or the marker
    __m128i map[4];  // colour number of each pixel
    uint32_t opened = 0;
    uint32_t assigned = 0;
};

// The colour of word as floats: (R, G, B, 0) / 255, a true division.
inline __m128 colour_of(uint32_t word) {
    const __m128i channels = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(word)));
    return _mm_div_ps(_mm_cvtepi32_ps(channels), _mm_set1_ps(255.0f));
}

template <int Row>
ORVEL_UNROLLED void take_matches(Scan& s, __m128i key, __m128i colour, uint32_t& count) {
    const __m128i match = _mm_cmpeq_epi32(s.row[Row], key);
    s.row[Row] = _mm_or_si128(s.row[Row], match);
    s.map[Row] = _mm_or_si128(s.map[Row], _mm_and_si128(match, colour));
    count += lane_count[_mm_movemask_ps(_mm_castsi128_ps(match))];
}

template <int FirstRow, int... Row>
ORVEL_UNROLLED uint32_t take_matches_from(Scan& s, uint32_t word, std::integer_sequence<int, Row...>) {
    const __m128i key = _mm_set1_epi32(int(word));
    const __m128i colour = _mm_set1_epi32(int(s.opened));
    uint32_t count = 0;
    (take_matches<FirstRow + Row>(s, key, colour, count), ...);
    return count;
}

// Pixel P: opens a colour unless already taken. False once every pixel is
// assigned, which ends the scan.
template <int P>
ORVEL_UNROLLED bool scan_pixel(Scan& s, Colour4* colours, uint32_t* counts) {
    constexpr int row = P / 4, lane = P % 4;
    const uint32_t word = uint32_t(_mm_extract_epi32(s.row[row], lane));
    if (word == taken) return true;
    _mm_store_ps(&colours[s.opened].r, colour_of(word));
    // Earlier rows hold only taken pixels.
    const uint32_t count =
        take_matches_from<row>(s, word, std::make_integer_sequence<int, 4 - row>());
    counts[s.opened] = count;
    ++s.opened;
    s.assigned += count;
    return s.assigned < 16;
}

template <int... P>
ORVEL_UNROLLED void scan_pixels(Scan& s, Colour4* colours, uint32_t* counts,
                        std::integer_sequence<int, P...>) {
    (void)(scan_pixel<P>(s, colours, counts) && ...);
}

#undef ORVEL_UNROLLED

}  // namespace

void collect_block_colours_avx(Colour4* colours, uint64_t* n, uint32_t* map_counts,
                               const uint8_t* plane0, const uint8_t*, const uint8_t*,
                               int64_t stride0, int64_t, int64_t) {
    // Pixel bytes B, G, R, A to the colour word R, G, B, 0.
    const __m128i to_colour_word =
        _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    Scan s;
    for (int r = 0; r < 4; ++r) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane0 + r * stride0));
        s.row[r] = _mm_shuffle_epi8(pixels, to_colour_word);
        s.map[r] = _mm_setzero_si128();
    }
    scan_pixels(s, colours, map_counts + 16, std::make_integer_sequence<int, 16>());
    for (int r = 0; r < 4; ++r)
        _mm_store_si128(reinterpret_cast<__m128i*>(map_counts + 4 * r), s.map[r]);
    *n = s.opened;
}
