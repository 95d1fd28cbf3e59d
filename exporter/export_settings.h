// What an export's parameters mean for the encoder: frame rate as a rational,
// Hap variant and pixel format, quality, audio format, start timecode.
#pragma once

#include <cstdint>

struct Frame_Rate {
    uint32_t num;
    uint32_t den;
};

// The rate of frames lasting ticks_per_frame at ticks_per_second: T/F over 1
// when F divides T, else 1000 x T / F rounded (halves away from zero) over
// 1000. Throws std::runtime_error for a non-positive T or F, and for a rate
// whose numerator is 0 or does not fit in 32 bits; out is then not written.
void ticks_to_frame_rate(Frame_Rate& out, int64_t ticks_per_second, int64_t ticks_per_frame);

// The rational rate of the export, recognising the host's 1001-based rates
// (the ticks per frame of its codes 1, 4 and 7, zero when unknown) when F
// does not divide T.
Frame_Rate export_frame_rate(int64_t ticks_per_second, int64_t ticks_per_frame, const int64_t ntsc_ticks[3]);

inline uint64_t pack_frame_rate(Frame_Rate rate) { return uint64_t(rate.den) << 32 | rate.num; }

struct Codec_Settings {
    uint8_t movie_codec;      // Hap_Movie_Codec
    uint8_t bits_per_pixel;   // 24 or 32
    uint32_t pixel_format;    // host pixel format of the render loop
    bool alpha_metadata;
    bool quality_from_combo;  // else quality 1
};

// By the value of "ADBEVideoCodec" and "CheckboxPremult".
Codec_Settings codec_settings(int32_t codec, bool premultiply);

// "ComboboxQuality" 0, 1, 2 to 1 (Fast), 2 (Normal), 3 (Slow); any other
// value prints a message and gives Normal.
uint8_t quality_from_combo(int32_t combo);

struct Audio_Format {
    int32_t sample_rate;
    uint16_t bits;
    bool is_float;
    uint32_t channels;
    int32_t channel_type;  // host channel type: 1 mono, 2 stereo, 3 5.1
    uint32_t layout;       // channel layout code for the movie
    bool reorder;
};

Audio_Format audio_format(int32_t sample_rate, int32_t channels, int32_t orders, int32_t quantif);

// Output channel k of a sample frame takes input channel permutation[k].
const uint8_t* channel_permutation(const Audio_Format& format);

// The timecode track's start frame from the source's start time and frame
// duration (ticks); prints a warning and gives 0 for values it cannot use.
uint32_t timecode_start_frame(int64_t start_time, int64_t frame_duration);
