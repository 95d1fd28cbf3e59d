#include "host_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// ---------------------------------------------------------------- pictures

// 5 x 7 digits, one byte per row, bit 4 the leftmost column.
const uint8_t digit_rows[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Colour bars, BGR.
const uint8_t bar_colours[8][3] = {
    {235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
    {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16},
};

class Synthetic_Video : public Video_Source {
public:
    uint32_t frame_count() const override { return 0; }

    // Rows repeat within the bars and within each gradient band, so one row
    // of each is computed and copied down; only the alpha ramp varies per
    // row. Row y from the picture's top is row h - 1 - y of the frame.
    uint8_t* frame(uint32_t index, uint32_t w, uint32_t h, bool alpha_ramp, uint8_t* bgra) override {
        const uint32_t bars_end = h * 2 / 3;
        const uint32_t ramp_span = std::max<uint32_t>(1, w + h - 2);
        const size_t row_bytes = size_t(w) * 4;
        std::vector<uint8_t> bars(row_bytes), bands[4];
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* c = bar_colours[(uint64_t(x + index * 4) * 8 / w) % 8];
            bars[x * 4 + 0] = c[0], bars[x * 4 + 1] = c[1], bars[x * 4 + 2] = c[2], bars[x * 4 + 3] = 255;
        }
        for (uint32_t band = 0; band < 4; ++band) {
            bands[band].resize(row_bytes);
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = uint8_t((x * 255 / std::max<uint32_t>(1, w - 1) + index * 3) & 255);
                uint8_t* p = &bands[band][x * 4];
                p[0] = (band == 0 || band == 3) ? v : 0;  // blue, grey
                p[1] = (band == 1 || band == 3) ? v : 0;  // green, grey
                p[2] = (band == 2 || band == 3) ? v : 0;  // red, grey
                p[3] = 255;
            }
        }
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = bgra + size_t(h - 1 - y) * row_bytes;
            const std::vector<uint8_t>& pattern =
                y < bars_end ? bars : bands[std::min<uint32_t>(3, (y - bars_end) * 4 / std::max<uint32_t>(1, h - bars_end))];
            memcpy(row, pattern.data(), row_bytes);
            if (alpha_ramp)
                for (uint32_t x = 0; x < w; ++x) row[size_t(x) * 4 + 3] = uint8_t(255u * (x + y) / ramp_span);
        }
        draw_number(index, w, h, bgra);
        return bgra;
    }

private:
    // The frame number, white on a black box in the picture's top-left corner.
    static void draw_number(uint32_t number, uint32_t w, uint32_t h, uint8_t* bgra) {
        char digits[16];
        int n = snprintf(digits, sizeof digits, "%u", number);
        const uint32_t scale = std::max<uint32_t>(1, h / 60);
        const uint32_t box_w = (uint32_t(n) * 6 + 1) * scale, box_h = 9 * scale;
        for (uint32_t y = 0; y < box_h && y < h; ++y) {
            for (uint32_t x = 0; x < box_w && x < w; ++x) {
                uint32_t gx = x / scale, gy = y / scale;
                bool on = false;
                if (gy >= 1 && gy < 8 && gx >= 1) {
                    uint32_t cell = (gx - 1) / 6, col = (gx - 1) % 6;
                    if (cell < uint32_t(n) && col < 5)
                        on = (digit_rows[digits[cell] - '0'][gy - 1] >> (4 - col)) & 1;
                }
                uint8_t* p = bgra + (size_t(h - 1 - y) * w + x) * 4;
                p[0] = p[1] = p[2] = on ? 255 : 0;
                p[3] = 255;
            }
        }
    }
};

// ---------------------------------------------------------------- sound

class Tone_Audio : public Audio_Source {
public:
    void samples(int64_t position, uint32_t count, uint32_t channels, uint32_t rate,
                 float* const* planes) override {
        const int64_t gap = std::max<int64_t>(1, rate / 100);
        for (uint32_t c = 0; c < channels; ++c) {
            const double step = 2.0 * M_PI * 220.0 * (c + 2) / rate;
            for (uint32_t i = 0; i < count; ++i) {
                int64_t p = position + i;
                planes[c][i] = (p % rate) < gap ? 0.0f : float(0.5 * std::sin(step * double(p % rate)));
            }
        }
    }
};

// A sample of [-1, 1] as an integer of Bytes bytes: scaled by 2^(m - 1) for
// m bits, so that k / 2^(n - 1) read from an n-bit integer, n <= m, comes
// back as k x 2^(m - n), rounded half away from zero and clipped to
// [-2^(m - 1), 2^(m - 1) - 1]; not-a-number is 0.
template <int Bytes>
void convert_interleave(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    constexpr double scale = double(uint64_t(1) << (Bytes * 8 - 1));
    auto* o = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double v = double(planes[c][i]) * scale;
            const double clipped = v >= scale - 1 ? scale - 1 : v <= -scale ? -scale : v == v ? std::round(v) : 0.0;
            const uint64_t code = uint64_t(int64_t(clipped));
            for (int b = 0; b < Bytes; ++b) *o++ = uint8_t(code >> (8 * b));
        }
    }
}

}  // namespace

std::unique_ptr<Video_Source> make_synthetic_video() { return std::make_unique<Synthetic_Video>(); }

namespace {

void premultiply_row(uint8_t* row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = row + size_t(x) * 4;
        if (p[3] == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
    }
}

}  // namespace

uint8_t* render_host_frame(Video_Source& source, uint32_t index, uint32_t width, uint32_t height,
                           bool alpha_ramp, bool premultiplied, uint32_t row_bytes, uint8_t* out) {
    if (width == 0 || height == 0) return out;
    const size_t line = size_t(width) * 4;
    uint8_t* frame = source.frame(index, width, height, alpha_ramp, out);
    if (row_bytes != line) {
        // Rows drawn packed in out move up to their places from the last
        // one down, so that none is overwritten before it moves; lent rows
        // are copied.
        for (uint32_t r = height; r-- > 0;) {
            uint8_t* dst = out + size_t(r) * row_bytes;
            memmove(dst, frame + size_t(r) * line, line);
            memset(dst + line, 0, row_bytes - line);
        }
        frame = out;
    }
    if (premultiplied)
        for (uint32_t r = 0; r < height; ++r) premultiply_row(frame + size_t(r) * row_bytes, width);
    return frame;
}

std::unique_ptr<Audio_Source> make_tone_audio() { return std::make_unique<Tone_Audio>(); }

void convert_interleave_int16(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<2>(planes, out, channels, count);
}
void convert_interleave_int24(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<3>(planes, out, channels, count);
}
void convert_interleave_int32(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<4>(planes, out, channels, count);
}
