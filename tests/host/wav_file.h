// WAV files written by the tests, and the samples a whole-file reading of
// them gives: what the host's WAV source must deliver, block by block.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// A sample format of a WAV's fmt chunk.
struct Wav_Format {
    const char* name;
    uint16_t format;  // 1 PCM, 3 float
    uint16_t bits;    // per sample; a PCM sample of 12 or 20 bits fills 2 or 3 bytes
    bool extensible;  // WAVE_FORMAT_EXTENSIBLE, the format in its sub-format
};

// The bytes a sample of format fills in the file.
inline uint32_t sample_bytes(const Wav_Format& format) { return (format.bits + 7u) / 8u; }

const Wav_Format kWavFormats[] = {
    {"u8", 1, 8, false},   {"s16", 1, 16, false}, {"s24", 1, 24, false},          {"s32", 1, 32, false},
    {"f32", 3, 32, false}, {"f64", 3, 64, false}, {"ext_s16", 1, 16, true},       {"ext_s24", 1, 24, true},
    {"ext_f32", 3, 32, true},
};

// Samples that reach both ends of every format: a sweep of the full code
// range per channel, plus float values beyond [-1, 1].
inline std::vector<uint8_t> wav_sample_bytes(const Wav_Format& kind, uint32_t channels, uint32_t frames) {
    const uint32_t bytes = kind.bits / 8;
    std::vector<uint8_t> data(size_t(frames) * channels * bytes);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size_t(frames) * channels; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t r = state >> 11;
        uint8_t* s = &data[i * bytes];
        if (kind.format == 3) {
            const double v = (double(r % 2000001) - 1000000.0) / 800000.0;  // -1.25 .. 1.25
            if (kind.bits == 32) {
                const float f = float(v);
                memcpy(s, &f, 4);
            } else {
                memcpy(s, &v, 8);
            }
        } else {
            // Two's complement codes; 8-bit samples are offset binary, so
            // their extremes are 0 and 255.
            const uint64_t half = uint64_t(1) << (kind.bits - 1);
            uint64_t code = r;
            if (i % 97 == 0) code = kind.bits == 8 ? 0 : half;
            if (i % 89 == 0) code = kind.bits == 8 ? 255 : half - 1;
            for (uint32_t b = 0; b < bytes; ++b) s[b] = uint8_t(code >> (8 * b));
        }
    }
    return data;
}

struct Wav_Layout {
    bool chunk_before_fmt = false;  // an odd-sized chunk, padded, before "fmt "
    bool chunk_after_data = false;  // a LIST chunk after the samples
    int64_t data_size_delta = 0;    // the data chunk claims this many bytes more than follow
    // Sizes written in place of the true ones, as writers that cannot seek
    // back to mend them leave them.
    std::optional<uint32_t> riff_size = std::nullopt, data_size = std::nullopt;
};

// RIFF and data sizes of size (0 or 0xFFFFFFFF), as streaming writers leave them.
inline Wav_Layout streaming_sizes(uint32_t size) {
    Wav_Layout layout;
    layout.riff_size = layout.data_size = size;
    return layout;
}

// SoX's sizes on a pipe: a data size of 0x7FFFF000 and the RIFF size of a
// WAV that holds it.
inline Wav_Layout sox_pipe_sizes() {
    Wav_Layout layout;
    layout.data_size = 0x7FFFF000;
    layout.riff_size = 0x7FFFF024;
    return layout;
}

// Where the fields of a WAV that wav_bytes writes without a chunk before
// "fmt " lie, and how to change one.
enum Wav_Field_Offset : size_t {
    kWavChannels = 22,
    kWavRate = 24,
    kWavBlockAlign = 32,
    kWavBits = 34,
};

inline void patch_le(std::vector<uint8_t>& bytes, size_t offset, uint64_t v, int size) {
    for (int b = 0; b < size; ++b) bytes[offset + size_t(b)] = uint8_t(v >> (8 * b));
}

inline void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(uint8_t(v >> (8 * b)));
}

inline std::vector<uint8_t> wav_bytes(const Wav_Format& kind, uint32_t channels, uint32_t rate,
                                      const std::vector<uint8_t>& samples, const Wav_Layout& layout = {}) {
    std::vector<uint8_t> w;
    const auto tag = [&](const char* t) {
        for (int k = 0; k < 4; ++k) w.push_back(uint8_t(t[k]));
    };
    tag("RIFF");
    put_le(w, 0, 4);  // patched below
    tag("WAVE");
    if (layout.chunk_before_fmt) {
        tag("junk");
        put_le(w, 3, 4);
        w.insert(w.end(), {1, 2, 3, 0});
    }
    const uint32_t block = channels * sample_bytes(kind);
    tag("fmt ");
    put_le(w, kind.extensible ? 40 : 16, 4);
    put_le(w, kind.extensible ? 0xFFFE : kind.format, 2);
    put_le(w, channels, 2);
    put_le(w, rate, 4);
    put_le(w, uint64_t(rate) * block, 4);
    put_le(w, block, 2);
    put_le(w, kind.bits, 2);
    if (kind.extensible) {
        put_le(w, 22, 2);
        put_le(w, kind.bits, 2);
        put_le(w, 0, 4);  // channel mask
        put_le(w, kind.format, 2);
        const uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        w.insert(w.end(), guid_tail, guid_tail + 14);
    }
    tag("data");
    put_le(w, layout.data_size.value_or(uint32_t(int64_t(samples.size()) + layout.data_size_delta)), 4);
    w.insert(w.end(), samples.begin(), samples.end());
    if (samples.size() & 1) w.push_back(0);
    if (layout.chunk_after_data) {
        tag("LIST");
        put_le(w, 4, 4);
        tag("INFO");
    }
    const uint32_t riff = layout.riff_size.value_or(uint32_t(w.size() - 8));
    memcpy(&w[4], &riff, 4);
    return w;
}

// The file's samples as floats, per channel: integers over 2^(bits - 1)
// (8-bit offset by 128), floats as they are.
inline std::vector<std::vector<float>> wav_planes(const Wav_Format& kind, uint32_t channels,
                                                  const std::vector<uint8_t>& samples) {
    const uint32_t bytes = kind.bits / 8;
    const size_t frames = samples.size() / (size_t(bytes) * channels);
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* s = &samples[(i * channels + c) * bytes];
            float v;
            if (kind.format == 3 && kind.bits == 32) {
                memcpy(&v, s, 4);
            } else if (kind.format == 3) {
                double d;
                memcpy(&d, s, 8);
                v = float(d);
            } else if (kind.bits == 8) {
                v = float((int(s[0]) - 128) / 128.0);
            } else {
                int64_t code = 0;
                for (uint32_t b = 0; b < bytes; ++b) code |= int64_t(s[b]) << (8 * b);
                if (code >= (int64_t(1) << (kind.bits - 1))) code -= int64_t(1) << kind.bits;
                v = float(double(code) / double(int64_t(1) << (kind.bits - 1)));
            }
            planes[c][i] = v;
        }
    }
    return planes;
}

// The gains by which the host mixes a file of from channels into an export
// of to channels, in the host's order L R C Lfe Ls Rs, one row per export
// channel: mono to both sides and to L, R and C of 5.1; stereo to mono as
// half of each, to L and R of 5.1; 5.1 to stereo with C and the surround of
// each side at -3 dB and Lfe dropped, to mono as half of that stereo's two.
struct Host_Mix {
    uint32_t from, to;
    std::vector<std::vector<double>> gains;  // [k][c]
};

inline const std::vector<Host_Mix>& host_mixes() {
    constexpr double h = 0.7071067811865476, q = 0.3535533905932738;  // 1/sqrt(2), half of it
    static const std::vector<Host_Mix> mixes = {
        {1, 1, {{1}}},
        {1, 2, {{1}, {1}}},
        {1, 6, {{1}, {1}, {1}, {0}, {0}, {0}}},
        {2, 1, {{0.5, 0.5}}},
        {2, 2, {{1, 0}, {0, 1}}},
        {2, 6, {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {6, 1, {{0.5, 0.5, h, 0, q, q}}},
        {6, 2, {{1, 0, h, 0, h, 0}, {0, 1, h, 0, 0, h}}},
        {6, 6,
         {{1, 0, 0, 0, 0, 0},
          {0, 1, 0, 0, 0, 0},
          {0, 0, 1, 0, 0, 0},
          {0, 0, 0, 1, 0, 0},
          {0, 0, 0, 0, 1, 0},
          {0, 0, 0, 0, 0, 1}}},
    };
    return mixes;
}

// The gain of the file's channel c in channel k of an export of to channels.
inline double host_mix_gain(uint32_t from, uint32_t to, uint32_t k, uint32_t c) {
    for (const Host_Mix& m : host_mixes())
        if (m.from == from && m.to == to) return m.gains[k][c];
    return NAN;
}

// A sample the host must deliver, and how far from it a float sum of its
// terms may land: two ulps of the terms' magnitude.
struct Mixed_Sample {
    double value, tolerance;
};

// Channel k of an export of to channels at sample position, at the file's
// rate: the file's channels mixed by host_mix_gain, 0 after its end.
inline Mixed_Sample host_mixed_sample(const std::vector<std::vector<float>>& planes, uint32_t to, uint32_t k,
                                      int64_t position) {
    const uint32_t from = uint32_t(planes.size());
    if (position >= int64_t(planes[0].size())) return {0, 0};
    double v = 0, magnitude = 0;
    for (uint32_t c = 0; c < from; ++c) {
        const double term = planes[c][size_t(position)] * host_mix_gain(from, to, k, c);
        v += term;
        magnitude += std::fabs(term);
    }
    return {v, magnitude * 0x1p-22};
}
