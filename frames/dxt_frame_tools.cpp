/*
 * Inspects and rewrites DXT blocks as raw bytes, without going through full pixels of a frame. The
 * whole-frame operations take a block grid from the frame's size, check once that the data covers
 * it, then step through the blocks with plain pointer arithmetic, so that check must come before
 * the loop. The single-block functions check their own byte offset instead. The palette helpers
 * serve both the decoders and the uniform-alpha test, on which alpha crop detection and alpha
 * normalization rest in turn. Target frames must arrive with their data already allocated.
 */
#include "dxt_frame_tools.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Assembles the value from bytes, low byte first, so neither the host's byte order nor the
// alignment of p matters. Each byte is widened before its shift because p[3] << 24 would not fit a
// signed int.
uint32_t load_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Gathers bytes 2 to 7 into 48 bits, so that pixel i has its 3-bit index at bit 3 * i. An index
// can straddle two bytes: pixel 2 uses bits 6 to 8, the top of byte 2 and the bottom of byte 3.
uint64_t alpha_indices(const uint8_t* block) {
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    return bits;
}

// Fills the missing low bits with copies of the high ones, so the ends of the range stay exact: a
// 5-bit 31 gives 248 | 7 = 255 and 0 stays 0, while 16 gives 128 | 4 = 132.
Rgb expand_565(uint16_t c) {
    const uint8_t r = uint8_t(c >> 11), g = uint8_t((c >> 5) & 63), b = uint8_t(c & 31);
    return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((b << 3) | (b >> 2))};
}

// three_colour: the DXT1 rule (colour 0 <= colour 1 gives the midpoint and
// black); DXT5 colour halves always take the four-colour palette.
void colour_palette(const uint8_t* block, bool three_colour, Rgb palette[4]) {
    const uint16_t c0 = load_u16(block), c1 = load_u16(block + 2);
    const Rgb a = expand_565(c0), b = expand_565(c1);
    palette[0] = a;
    palette[1] = b;
    // The packed 16-bit values decide the mode, not the expanded colours. Equal colours fall into
    // the three-colour branch when it is allowed.
    if (c0 > c1 || !three_colour) {
        // The sums are computed as int and truncated on division: channels 255 and 0 give 170 for
        // entry 2 and 85 for entry 3.
        palette[2] = {uint8_t((2 * a.r + b.r) / 3), uint8_t((2 * a.g + b.g) / 3), uint8_t((2 * a.b + b.b) / 3)};
        palette[3] = {uint8_t((a.r + 2 * b.r) / 3), uint8_t((a.g + 2 * b.g) / 3), uint8_t((a.b + 2 * b.b) / 3)};
    } else {
        palette[2] = {uint8_t((a.r + b.r) / 2), uint8_t((a.g + b.g) / 2), uint8_t((a.b + b.b) / 2)};
        palette[3] = {0, 0, 0};
    }
}

// Expands the two end values into the eight alphas an index can select. Entries 0 and 1 are the
// stored ends in both modes; their order selects how the other six are filled.
void alpha_palette(const uint8_t* block, uint8_t palette[8]) {
    const unsigned a0 = block[0], a1 = block[1];
    palette[0] = uint8_t(a0);
    palette[1] = uint8_t(a1);
    if (a0 > a1) {
        // Six steps between the ends, truncated: with a0 = 255 and a1 = 0, entry 2 is 6 * 255 / 7
        // = 218 and entry 7 is 255 / 7 = 36.
        for (unsigned i = 1; i <= 6; ++i) palette[1 + i] = uint8_t(((7 - i) * a0 + i * a1) / 7);
    } else {
        // Four steps, then fixed 0 and 255. With a0 = 0 and a1 = 255 the steps are 51, 102, 153
        // and 204. Equal ends come here too, so entries 6 and 7 can differ from the ends even
        // then.
        for (unsigned i = 1; i <= 4; ++i) palette[1 + i] = uint8_t(((5 - i) * a0 + i * a1) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
}

// blocks() returns 64 bits so that multiplying it by block_bytes cannot wrap: 65535 x 65535 blocks
// still fit 32 bits, but their byte count does not.
struct Grid {
    uint32_t columns, rows, block_bytes;
    uint64_t blocks() const { return uint64_t(columns) * rows; }
};

// Block counts (with their "width > 0" / "height > 0" guards) and block size.
Grid grid_of(const DXT_Frame* frame) {
    const uint16_t columns = get_dxt_horizontal_block_count(frame->width);
    const uint16_t rows = get_dxt_vertical_block_count(frame->height);
    return {columns, rows, get_dxt_block_size(frame->codec)};
}

// Blocks are addressed from the size alone; refuse data that does not cover them.
void check_covered(const DXT_Frame* frame, uint64_t bytes, const char* operation) {
    if (!frame->data || frame->length < bytes)
        throw std::runtime_error(std::string(operation) + " : les donnees de la frame ne couvrent pas ses " +
                                 std::to_string(bytes) + " octets de blocs");
}

// The sum is made in 64 bits: an offset of 0xFFFFFFF8 plus 16 would wrap to 8 in 32 bits and pass.
// The offset need not be a multiple of the block size.
void check_block_inside(const DXT_Frame* frame, uint32_t offset, uint32_t size, const char* operation) {
    if (!frame->data || uint64_t(offset) + size > frame->length)
        throw std::runtime_error(std::string(operation) + " : bloc hors de la frame (offset " +
                                 std::to_string(offset) + ", longueur " + std::to_string(frame->length) + ")");
}

// Writes pixel i's colour at out[i * stride + first], so one routine serves both layouts: stride 3
// from 0 for packed RGB, stride 4 from 1 to leave byte 0 of each pixel for alpha. Indices run from
// the lowest two bits upwards.
void decode_colour_half(const uint8_t* block, bool three_colour, uint8_t* out, unsigned stride, unsigned first) {
    Rgb palette[4];
    colour_palette(block, three_colour, palette);
    const uint32_t indices = load_u32(block + 4);
    for (unsigned i = 0; i < 16; ++i) {
        const Rgb& c = palette[(indices >> (2 * i)) & 3];
        out[i * stride + first] = c.r;
        out[i * stride + first + 1] = c.g;
        out[i * stride + first + 2] = c.b;
    }
}

// Judges the decoded alpha, so any encoding that comes out as zero everywhere counts, such as
// sixteen indices 6 with a0 <= a1.
bool empty_alpha_block(const uint8_t* block) {
    uint8_t value;
    return get_uniform_alpha_block_value(block, &value) && value == 0;
}

// Colour 1 is ignored because no index selects it. Blocks that reach black by another entry do not
// match here, but normalize_uniform_dxt_blocks turns uniform ones, such as all indices 1 with
// colour 1 at zero, into this form.
bool empty_black_block(const uint8_t* block) { return load_u16(block) == 0 && load_u32(block + 4) == 0; }

void print_colour_lines(const uint8_t* block) {
    const uint32_t indices = load_u32(block + 4);
    std::printf("Color 0 : %u Color 1 :%u Index : %d\n", unsigned(load_u16(block)), unsigned(load_u16(block + 2)),
                int32_t(indices));
    std::printf("Indexs Bits : ");
    print_bits_32(indices);
    std::printf("\n");
}

// The index bytes are printed in storage order, each with its high bit first, so pixel 0's index
// is at the right end of the first group.
void print_alpha_lines(const uint8_t* block) {
    std::printf("Alpha 0 : %u Alpha 1 :%u\n", unsigned(block[0]), unsigned(block[1]));
    std::printf("Indexs uint8 : ");
    for (int i = 2; i < 8; ++i) std::printf("%u ", unsigned(block[i]));
    std::printf("\nIndexs Bits : ");
    for (int i = 2; i < 8; ++i) {
        if (i > 2) std::printf(" ");
        print_bits_8(block[i]);
    }
    std::printf(" \n");
}

// The canonical form of a colour block whose sixteen indices are equal.
void normalize_colour_block(uint8_t* block, bool three_colour) {
    const uint32_t indices = load_u32(block + 4);
    const uint32_t k = indices & 3;
    // Multiplying by 0x55555555 repeats k in all sixteen positions: k = 2 gives 0xAAAAAAAA. Index
    // 2, and index 3 outside the black case, select a blended colour that may have no exact 5:6:5
    // value, so those blocks are kept as they are.
    if (indices != k * 0x55555555u) return;
    const uint16_t c0 = load_u16(block), c1 = load_u16(block + 2);
    if (k == 0) {
        // Entry 0 is colour 0 in either palette mode, so clearing colour 1 and the indices cannot
        // change the pixels.
        std::memset(block + 2, 0, 6);
    } else if (k == 1) {
        // Colour 1 has to move into the first slot before the memset clears bytes 2 and 3, where
        // it is stored.
        block[0] = block[2];
        block[1] = block[3];
        std::memset(block + 2, 0, 6);
    } else if (k == 3 && three_colour && c0 <= c1) {
        std::memset(block, 0, 8);  // black
    }
}

// Works on decoded values rather than equal indices, so a block with equal ends and mixed indices
// 0 and 1 is rewritten as well. The result keeps the value as a0 with all indices 0, which selects
// a0 in both palette modes; for 255 this is the first opaque form of detect_dxt_need_alpha.
void normalize_alpha_block(uint8_t* block) {
    uint8_t value;
    if (!get_uniform_alpha_block_value(block, &value)) return;
    block[0] = value;
    std::memset(block + 1, 0, 7);
}

}  // namespace

void print_bits_32(uint32_t value) {
    for (int bit = 31; bit >= 0; --bit) std::putchar((value >> bit) & 1 ? '1' : '0');
}

void print_bits_8(uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) std::putchar((value >> bit) & 1 ? '1' : '0');
}

void print_dxt_frame(const DXT_Frame* frame) {
    // Indexed by the codec value, so the order must follow the codec constants. Values of 4 and
    // above take the fallback text.
    static const char* const names[4] = {"DXT1", "DXT5", "RGTC1", "BC7"};
    std::printf("Dxt Frame. Resolution : %u x %u ; Codec : %s ; Data length : %llu\n", frame->width, frame->height,
                frame->codec < 4 ? names[frame->codec] : "Codec invalide",
                static_cast<unsigned long long>(frame->length));
    std::fflush(stdout);
}

void print_dxt_first_block(const DXT_Frame* frame) {
    // Relies on the codecs whose blocks are read below being numbered no higher than RGTC1. The
    // remaining branches print a fixed text and do not touch the block, so they need no data.
    if (frame->codec <= DXT_Codec_RGTC1)
        check_block_inside(frame, 0, get_dxt_block_size(frame->codec), "print_dxt_first_block");
    const uint8_t* block = frame->data;
    switch (frame->codec) {
    case DXT_Codec_DXT1:
        std::printf("DXT1 :");
        print_colour_lines(block);
        break;
    case DXT_Codec_DXT5:
        std::printf("DXT5 : Partie 1 (Alpha) : \n");
        print_alpha_lines(block);
        std::printf("DXT5 : Partie 2 (RGB) : ");
        print_colour_lines(block + 8);
        break;
    case DXT_Codec_RGTC1:
        std::printf("RGTC1 : ");
        print_alpha_lines(block);
        break;
    case DXT_Codec_BC7: std::printf("BC7 : NOT IMP"); break;
    default: std::printf("Codec Inconnu pour le print du premier bloc\n"); break;
    }
    std::fflush(stdout);
}

void decode_dxt1_block_rgb(const DXT_Frame* frame, uint32_t offset, uint8_t rgb[48]) {
    check_block_inside(frame, offset, 8, "decode_dxt1_block_rgb");
    decode_colour_half(frame->data + offset, true, rgb, 3, 0);
}

// Despite the name, each pixel is written with alpha first: A, R, G, B. The YCoCg decoder below
// depends on this order.
void decode_dxt5_block_rgba(const DXT_Frame* frame, uint32_t offset, uint8_t argb[64]) {
    check_block_inside(frame, offset, 16, "decode_dxt5_block_rgba");
    const uint8_t* block = frame->data + offset;
    uint8_t alphas[8];
    alpha_palette(block, alphas);
    const uint64_t indices = alpha_indices(block);
    for (unsigned i = 0; i < 16; ++i) argb[4 * i] = alphas[(indices >> (3 * i)) & 7];
    decode_colour_half(block + 8, false, argb, 4, 1);
}

void decode_ycocg_dxt5_block_rgb(const DXT_Frame* frame, uint32_t offset, uint8_t rgb[48]) {
    uint8_t argb[64];
    decode_dxt5_block_rgba(frame, offset, argb);
    const auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (unsigned i = 0; i < 16; ++i) {
        // Alpha carries Y, red Co, green Cg, and the top five bits of blue a divisor from 1 to 32.
        // For A, R, G, B = 100, 168, 108, 8 the scale is 2, Co is 20 and Cg is -10, which gives
        // RGB 130, 90, 90. Sums outside 0 to 255 are clamped.
        const int y = argb[4 * i], scale = (argb[4 * i + 3] >> 3) + 1;
        const int co = (argb[4 * i + 1] - 128) / scale, cg = (argb[4 * i + 2] - 128) / scale;
        rgb[3 * i] = clamp(y + co - cg);
        rgb[3 * i + 1] = clamp(y + cg);
        rgb[3 * i + 2] = clamp(y - co - cg);
    }
}

// Compares palette values, not indices, so different indices that decode to the same alpha still
// count as uniform. When the result is false, value is left at 0.
bool get_uniform_alpha_block_value(const uint8_t* block, uint8_t* value) {
    *value = 0;
    uint8_t palette[8];
    alpha_palette(block, palette);
    const uint64_t indices = alpha_indices(block);
    const uint8_t first = palette[indices & 7];
    for (unsigned i = 1; i < 16; ++i)
        if (palette[(indices >> (3 * i)) & 7] != first) return false;
    *value = first;
    return true;
}

void detect_dxt_crop(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left, uint16_t* right,
                     bool alpha_mode) {
    const Grid g = grid_of(frame);
    *top = *bottom = *left = *right = 0;
    if (alpha_mode && frame->codec != DXT_Codec_DXT5 && frame->codec != DXT_Codec_RGTC1)
        throw std::runtime_error(
            "Crop detect alpha DXT non supporte pour detection sur crop (DXT5(alpha) ou RGTC1 supporte)");
    if (!alpha_mode && frame->codec != DXT_Codec_DXT1)
        throw std::runtime_error("Crop detect black DXT non supporte pour detection sur crop (DXT1 supporte)");
    check_covered(frame, g.blocks() * g.block_bytes, "detect_dxt_crop");

    const uint32_t W = g.columns, H = g.rows;
    // For DXT5 the alpha block is the first half of each block.
    const auto empty = [&](uint32_t column, uint32_t row) {
        const uint8_t* block = frame->data + (uint64_t(row) * W + column) * g.block_bytes;
        return alpha_mode ? empty_alpha_block(block) : empty_black_block(block);
    };
    // An empty border row or column contains one corner from each diagonal, so unless both
    // diagonals have an empty corner there is nothing to crop and the full scan is skipped.
    if (!((empty(0, 0) || empty(W - 1, H - 1)) && (empty(0, H - 1) || empty(W - 1, 0)))) return;

    // For each row, the number of empty blocks before the first content from either side;
    // from_left equal to W marks a wholly empty row. With W = 6 and content in columns 2 to 4, the
    // counts are 2 and 1.
    std::vector<uint32_t> from_left(H), from_right(H);
    for (uint32_t r = 0; r < H; ++r) {
        uint32_t l = 0;
        while (l < W && empty(l, r)) ++l;
        from_left[r] = l;
        uint32_t rr = 0;
        if (l < W && W >= 2)
            for (uint32_t c = W - 1; c >= 1 && empty(c, r); --c) ++rr;
        from_right[r] = rr;
    }
    uint32_t t = 0;
    while (t < H && from_left[t] == W) ++t;
    *top = uint16_t(t);
    // A wholly empty frame reports top as the full row count and leaves the other three at 0.
    if (t == H) return;
    uint32_t b = 0;
    // Row t has content, so this stops before passing it and top plus bottom stays below H. The r
    // >= 1 bound keeps the unsigned counter from wrapping when t is 0.
    for (uint32_t r = H - 1; r >= 1 && from_left[r] == W; --r) ++b;
    *bottom = uint16_t(b);
    uint32_t l = W, rt = W;
    for (uint32_t r = t; r < H - b; ++r) {
        if (from_left[r] < l) l = from_left[r];
        // Empty rows between content rows have from_right at 0 and would force the right border to
        // 0, so they are skipped. For the left border they hold W, which cannot lower the minimum.
        if (from_left[r] != W && from_right[r] < rt) rt = from_right[r];
    }
    *left = uint16_t(l);
    *right = uint16_t(rt);
}

void detect_dxt_crop_alpha(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left,
                           uint16_t* right) {
    detect_dxt_crop(frame, top, bottom, left, right, true);
}

void detect_dxt_crop_by_codec(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left,
                              uint16_t* right) {
    if (frame->codec == DXT_Codec_DXT1) detect_dxt_crop(frame, top, bottom, left, right, false);
    else if (frame->codec == DXT_Codec_DXT5) detect_dxt_crop(frame, top, bottom, left, right, true);
}

bool detect_dxt_need_alpha(const DXT_Frame* frame) {
    if (frame->codec != DXT_Codec_DXT5 && frame->codec != DXT_Codec_RGTC1)
        throw std::runtime_error("Detect need alpha codec non supporte (DXT5(alpha) ou RGTC1 supporte)");
    const Grid g = grid_of(frame);
    check_covered(frame, g.blocks() * g.block_bytes, "detect_dxt_need_alpha");
    constexpr uint64_t all_ones = 0x249249249249ull;  // sixteen 3-bit indices of value 1
    constexpr uint64_t all_sevens = 0xFFFFFFFFFFFFull;
    for (uint64_t i = 0; i < g.blocks(); ++i) {
        const uint8_t* block = frame->data + i * g.block_bytes;
        const uint8_t a0 = block[0], a1 = block[1];
        const uint64_t indices = alpha_indices(block);
        // One form for each entry that can hold exactly 255: index 0, index 1, and the fixed entry
        // 7. Other encodings that decode to 255, such as both ends at 255 with mixed indices,
        // still make the result true; normalizing the frame first brings them into the first form.
        const bool opaque = (a0 == 255 && indices == 0) || (a0 < 255 && a1 == 255 && indices == all_ones) ||
                            (a0 <= a1 && a1 < 255 && indices == all_sevens);
        if (!opaque) return true;
    }
    return false;
}

void crop_dxt_frame(const DXT_Frame* source, DXT_Frame* target, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (source->codec >= 4) throw std::runtime_error("Unknown dxt codec");
    if (get_dxt_horizontal_block_count(target->width) != w)
        throw std::runtime_error("crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en largeur");
    if (get_dxt_vertical_block_count(target->height) != h)
        throw std::runtime_error("crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en hauteur");
    if (w == 0 || h == 0) return;
    const Grid s = grid_of(source);
    // The window may touch the edge: x + w equal to the column count is accepted. Like the
    // coverage checks below, this runs before the first copy, so a refused crop leaves the target
    // unchanged.
    if (uint32_t(x) + w > s.columns || uint32_t(y) + h > s.rows)
        throw std::runtime_error("crop dxt : la fenetre (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                 std::to_string(w) + " x " + std::to_string(h) +
                                 " blocs) sort de la grille de blocs de la source (" + std::to_string(s.columns) +
                                 " x " + std::to_string(s.rows) + ")");
    check_covered(source, s.blocks() * s.block_bytes, "crop dxt (source)");
    check_covered(target, uint64_t(w) * h * s.block_bytes, "crop dxt (cible)");
    // Target rows are packed one after another. With 8-byte blocks, a 10-column source and x = 2,
    // y = 3, w = 4, the first copy takes 32 bytes from offset (3 * 10 + 2) * 8 = 256. Source and
    // target data must not overlap, as memcpy requires.
    const uint64_t row_bytes = uint64_t(w) * s.block_bytes;
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(target->data + r * row_bytes,
                    source->data + ((uint64_t(y) + r) * s.columns + x) * s.block_bytes, row_bytes);
}

void convert_dxt_frame(const DXT_Frame* source, DXT_Frame* target) {
    if (source->width != target->width)
        throw std::runtime_error("conversion dxt : largeur non identique entre source et cible");
    if (source->height != target->height)
        throw std::runtime_error("conversion dxt : hauteur non identique entre source et cible");
    const uint32_t from = source->codec, to = target->codec;
    // Anything else is refused, including a conversion to the same codec.
    const bool supported = (from == DXT_Codec_DXT5 && (to == DXT_Codec_DXT1 || to == DXT_Codec_RGTC1)) ||
                           (from == DXT_Codec_DXT1 && to == DXT_Codec_DXT5);
    if (!supported) {
        std::printf("ERR : Codec DXT source et cible non coherent\n");
        std::fflush(stdout);
        throw std::runtime_error("conversion dxt invalide (src / cible codec non supporte");
    }
    const Grid s = grid_of(source), t = grid_of(target);
    check_covered(source, s.blocks() * s.block_bytes, "conversion dxt (source)");
    check_covered(target, t.blocks() * t.block_bytes, "conversion dxt (cible)");
    // a0 = 255 with every index 0, so all sixteen pixels decode to 255.
    static const uint8_t opaque_alpha[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    // Equal sizes give both frames the same grid, so one index addresses matching blocks; only the
    // block size differs.
    for (uint64_t i = 0; i < s.blocks(); ++i) {
        const uint8_t* in = source->data + i * s.block_bytes;
        uint8_t* out = target->data + i * t.block_bytes;
        if (from == DXT_Codec_DXT1) {
            std::memcpy(out, opaque_alpha, 8);
            std::memcpy(out + 8, in, 8);
        } else {
            std::memcpy(out, in + (to == DXT_Codec_DXT1 ? 8 : 0), 8);
        }
    }
}

void normalize_uniform_dxt_blocks(DXT_Frame* frame) {
    if (frame->codec != DXT_Codec_DXT1 && frame->codec != DXT_Codec_DXT5 && frame->codec != DXT_Codec_RGTC1)
        return;  // BC7 and invalid codecs stay as they are
    const Grid g = grid_of(frame);
    check_covered(frame, g.blocks() * g.block_bytes, "normalize_uniform_dxt_blocks");
    for (uint64_t i = 0; i < g.blocks(); ++i) {
        uint8_t* block = frame->data + i * g.block_bytes;
        switch (frame->codec) {
        case DXT_Codec_DXT1: normalize_colour_block(block, true); break;
        case DXT_Codec_RGTC1: normalize_alpha_block(block); break;
        case DXT_Codec_DXT5:
            normalize_alpha_block(block);
            // In a DXT5 colour half entry 3 is a blend whatever the colour order, so the rewrite
            // to black must stay off here.
            normalize_colour_block(block + 8, false);
            break;
        }
    }
}
