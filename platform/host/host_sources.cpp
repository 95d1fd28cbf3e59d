#include "host_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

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
    // of each is computed and copied down; only the alpha ramp varies per row.
    bool frame(uint32_t index, uint32_t w, uint32_t h, bool alpha_ramp, uint8_t* bgra) const override {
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
            uint8_t* row = bgra + size_t(y) * row_bytes;
            const std::vector<uint8_t>& pattern =
                y < bars_end ? bars : bands[std::min<uint32_t>(3, (y - bars_end) * 4 / std::max<uint32_t>(1, h - bars_end))];
            memcpy(row, pattern.data(), row_bytes);
            if (alpha_ramp)
                for (uint32_t x = 0; x < w; ++x) row[size_t(x) * 4 + 3] = uint8_t(255u * (x + y) / ramp_span);
        }
        draw_number(index, w, h, bgra);
        return true;
    }

private:
    // The frame number, white on a black box in the top-left corner.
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
                uint8_t* p = bgra + (size_t(y) * w + x) * 4;
                p[0] = p[1] = p[2] = on ? 255 : 0;
                p[3] = 255;
            }
        }
    }
};

class Raw_Video : public Video_Source {
public:
    Raw_Video(const std::string& path, uint32_t width, uint32_t height) : width_(width), height_(height) {
        frame_bytes_ = size_t(width) * height * 4;
        if (frame_bytes_ == 0) throw std::runtime_error("raw video: the frame size is empty");
        FILE* f = path == "-" ? stdin : fopen(path.c_str(), "rb");
        if (!f) throw std::runtime_error("raw video: cannot open " + path + ": " + strerror(errno));
        std::vector<uint8_t> chunk(1 << 20);
        size_t got;
        while ((got = fread(chunk.data(), 1, chunk.size(), f)) > 0) data_.insert(data_.end(), chunk.begin(), chunk.begin() + got);
        bool failed = ferror(f);
        if (f != stdin) fclose(f);
        if (failed) throw std::runtime_error("raw video: read error on " + path);
        count_ = uint32_t(data_.size() / frame_bytes_);
        if (count_ == 0) throw std::runtime_error("raw video: " + path + " holds no whole frame of " +
                                                  std::to_string(width) + "x" + std::to_string(height));
    }

    uint32_t frame_count() const override { return count_; }

    bool frame(uint32_t index, uint32_t w, uint32_t h, bool, uint8_t* bgra) const override {
        if (index >= count_) return false;
        const uint8_t* src = data_.data() + size_t(index) * frame_bytes_;
        if (w == width_ && h == height_) {
            memcpy(bgra, src, frame_bytes_);
            return true;
        }
        for (uint32_t y = 0; y < h; ++y) {  // nearest neighbour for a different export size
            uint32_t sy = uint32_t(uint64_t(y) * height_ / h);
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t sx = uint32_t(uint64_t(x) * width_ / w);
                memcpy(bgra + (size_t(y) * w + x) * 4, src + (size_t(sy) * width_ + sx) * 4, 4);
            }
        }
        return true;
    }

private:
    uint32_t width_, height_;
    size_t frame_bytes_;
    uint32_t count_ = 0;
    std::vector<uint8_t> data_;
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

uint32_t read_le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

class Wav_Audio : public Audio_Source {
public:
    explicit Wav_Audio(const std::string& path) {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) throw std::runtime_error("WAV: cannot open " + path + ": " + strerror(errno));
        std::vector<uint8_t> file;
        uint8_t chunk[65536];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + got);
        fclose(f);
        if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) || memcmp(file.data() + 8, "WAVE", 4))
            throw std::runtime_error("WAV: " + path + " is not a RIFF WAVE file");
        uint32_t format = 0, bits = 0;
        const uint8_t* data = nullptr;
        size_t data_bytes = 0;
        for (size_t at = 12; at + 8 <= file.size();) {
            uint32_t size = read_le(&file[at + 4], 4);
            size_t body = at + 8, avail = std::min<size_t>(size, file.size() - body);
            if (!memcmp(&file[at], "fmt ", 4) && avail >= 16) {
                format = read_le(&file[body], 2);
                channels_ = read_le(&file[body + 2], 2);
                rate_ = read_le(&file[body + 4], 4);
                bits = read_le(&file[body + 14], 2);
                if (format == 0xFFFE && avail >= 26) format = read_le(&file[body + 24], 2);
            } else if (!memcmp(&file[at], "data", 4)) {
                data = &file[body];
                data_bytes = avail;
            }
            at = body + size + (size & 1);
        }
        bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        bool flt = format == 3 && (bits == 32 || bits == 64);
        if (!data || channels_ == 0 || rate_ == 0 || !(pcm || flt))
            throw std::runtime_error("WAV: " + path + " has no PCM or float samples this host reads");
        const uint32_t bytes = bits / 8;
        const size_t frames = data_bytes / (bytes * channels_);
        planes_.assign(channels_, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            for (uint32_t c = 0; c < channels_; ++c) {
                const uint8_t* s = data + (i * channels_ + c) * bytes;
                float v;
                if (flt && bits == 32) {
                    uint32_t u = read_le(s, 4);
                    memcpy(&v, &u, 4);
                } else if (flt) {
                    uint64_t u = read_le(s, 4) | (uint64_t(read_le(s + 4, 4)) << 32);
                    double d;
                    memcpy(&d, &u, 8);
                    v = float(d);
                } else if (bits == 8) {
                    v = (int(s[0]) - 128) / 128.0f;
                } else {
                    uint32_t u = read_le(s, int(bytes)) << (32 - bits);
                    v = float(int32_t(u) / 2147483648.0);
                }
                planes_[c][i] = v;
            }
        }
    }

    void samples(int64_t position, uint32_t count, uint32_t channels, uint32_t rate,
                 float* const* planes) override {
        const int64_t frames = int64_t(planes_[0].size());
        for (uint32_t c = 0; c < channels; ++c) {
            const std::vector<float>& src = planes_[c % channels_];
            for (uint32_t i = 0; i < count; ++i) {
                int64_t p = position + i;
                if (rate == rate_) {
                    planes[c][i] = p < frames ? src[size_t(p)] : 0.0f;
                    continue;
                }
                double q = double(p) * rate_ / rate;
                int64_t k = int64_t(q);
                double t = q - double(k);
                float a = k < frames ? src[size_t(k)] : 0.0f;
                float b = k + 1 < frames ? src[size_t(k + 1)] : 0.0f;
                planes[c][i] = float(a + (b - a) * t);
            }
        }
    }

private:
    uint32_t channels_ = 0, rate_ = 0;
    std::vector<std::vector<float>> planes_;
};

int64_t scaled_sample(float x, double full_scale) {
    double v = std::clamp(double(x), -1.0, 1.0) * full_scale;
    return std::llround(v);
}

template <int Bytes>
void convert_interleave(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    const double full_scale = double((uint64_t(1) << (Bytes * 8 - 1)) - 1);
    auto* o = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            uint64_t v = uint64_t(scaled_sample(planes[c][i], full_scale));
            for (int b = 0; b < Bytes; ++b) *o++ = uint8_t(v >> (8 * b));
        }
    }
}

}  // namespace

std::unique_ptr<Video_Source> make_synthetic_video() { return std::make_unique<Synthetic_Video>(); }

std::unique_ptr<Video_Source> make_raw_video(const std::string& path, uint32_t width, uint32_t height) {
    return std::make_unique<Raw_Video>(path, width, height);
}

namespace {

void premultiply_row(uint8_t* row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = row + size_t(x) * 4;
        if (p[3] == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
    }
}

}  // namespace

void render_host_frame(const Video_Source& source, uint32_t index, uint32_t width, uint32_t height,
                       bool alpha_ramp, bool premultiplied, uint32_t row_bytes, uint8_t* out) {
    if (width == 0 || height == 0) return;
    const size_t line = size_t(width) * 4;
    // Packed rows are rendered in place and then turned bottom-up, so a large
    // frame needs no second frame of memory; padded rows go through one.
    std::vector<uint8_t> top_down(row_bytes == line ? 0 : line * height);
    uint8_t* const picture = row_bytes == line ? out : top_down.data();
    if (!source.frame(index, width, height, alpha_ramp, picture)) memset(picture, 0, line * height);
    if (row_bytes == line) {
        std::vector<uint8_t> swap(line);
        for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = out + size_t(top) * line;
            uint8_t* b = out + size_t(bottom) * line;
            memcpy(swap.data(), a, line);
            memcpy(a, b, line);
            memcpy(b, swap.data(), line);
        }
    } else {
        for (uint32_t r = 0; r < height; ++r) {
            uint8_t* dst = out + size_t(r) * row_bytes;
            memcpy(dst, top_down.data() + size_t(height - 1 - r) * line, line);
            memset(dst + line, 0, row_bytes - line);
        }
    }
    if (premultiplied)
        for (uint32_t r = 0; r < height; ++r) premultiply_row(out + size_t(r) * row_bytes, width);
}

std::unique_ptr<Audio_Source> make_tone_audio() { return std::make_unique<Tone_Audio>(); }
std::unique_ptr<Audio_Source> make_wav_audio(const std::string& path) { return std::make_unique<Wav_Audio>(path); }

void convert_interleave_int16(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<2>(planes, out, channels, count);
}
void convert_interleave_int24(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<3>(planes, out, channels, count);
}
void convert_interleave_int32(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<4>(planes, out, channels, count);
}
