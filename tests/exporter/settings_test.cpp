// What the export's parameters mean: frame rates, codec, quality, audio
// format, channel order and start timecode, by their tables.

#include <gtest/gtest.h>

#include <stdexcept>

#include "export_sdk.h"
#include "export_settings.h"

namespace {

// In each case t is ticks per second and f ticks per frame. When f divides t the rate is the
// quotient over 1, as 100 / 4 = 25; otherwise it is 1000 * t / f, rounded, over 1000, as 1000 / 3
// = 333.33 gives 333.
TEST(FrameRate, TicksToRational) {
    struct Case {
        int64_t t, f;
        uint32_t num, den;
    } cases[] = {
        {100, 4, 25, 1},              // exact divisor: over 1, never 25000/1000
        {24000, 1001, 23976, 1000},   // 23976.02 rounded
        {5, 2000, 3, 1000},           // 2.5 rounds away from zero
        {1, 3, 333, 1000},
        {254016000000, 254016000000 / 25, 25, 1},
        {254016000000, 254016000000 / 30000 * 1001, 29970, 1000},
        {4294967295, 1, 4294967295u, 1},  // the largest numerator that fits
    };
    for (const Case& c : cases) {
        // Both fields start at 7, a value no case expects, so a field the function forgets to set
        // is noticed.
        Frame_Rate rate{7, 7};
        ticks_to_frame_rate(rate, c.t, c.f);
        EXPECT_EQ(rate.num, c.num) << c.t << "/" << c.f;
        EXPECT_EQ(rate.den, c.den) << c.t << "/" << c.f;
    }
}

// The ticks are checked before the output is touched. A numerator can also fail after the
// arithmetic: 1 / 3000 scales to 0.33 and rounds to 0, while 4294967296 / 1 is one more than 32
// bits can hold.
TEST(FrameRate, InvalidInputIsRefusedAndLeavesTheOutputAlone) {
    struct Case {
        int64_t t, f;
        const char* message;
    } cases[] = {
        {0, 25, "Invalid num value : 0"},
        {-5, 25, "Invalid num value : -5"},
        {100, 0, "Invalid den value : 0"},
        {100, -1, "Invalid den value : -1"},
        // Numerators that would not survive the 32-bit field: 0 after
        // rounding, or beyond its range.
        {1, 3000, "Invalid frame rate : 1 ticks per second, 3000 ticks per frame"},
        {254016000000, 1, "Invalid frame rate : 254016000000 ticks per second, 1 ticks per frame"},
        {4294967296, 1, "Invalid frame rate : 4294967296 ticks per second, 1 ticks per frame"},
        {9000000000000, 7, "Invalid frame rate : 9000000000000 ticks per second, 7 ticks per frame"},
    };
    for (const Case& c : cases) {
        Frame_Rate rate{7, 7};
        try {
            ticks_to_frame_rate(rate, c.t, c.f);
            // A call that returns normally would otherwise pass unnoticed, as the message check
            // sits in the catch block.
            ADD_FAILURE() << "no error for " << c.t << "/" << c.f;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The 7s must survive in both fields, so a caller that catches the error never sees half a
        // rate.
        EXPECT_EQ(rate.num, 7u);
        EXPECT_EQ(rate.den, 7u);
    }
}

TEST(FrameRate, HostRatesAreRecognisedWhenTheTicksDoNotDivide) {
    // The three entries are the host's ticks per frame for 24000/1001, 30000/1001 and 60000/1001,
    // told apart by position. The number 1001 in the first place therefore yields 24000/1001
    // exactly, not the rounded 23976/1000.
    const int64_t host_codes[3] = {1001, 800, 400};
    Frame_Rate r = export_frame_rate(24000, 1001, host_codes);
    EXPECT_EQ(r.num, 24000u);
    EXPECT_EQ(r.den, 1001u);
    r = export_frame_rate(24000, 800, host_codes);  // divides: the host codes are not consulted
    EXPECT_EQ(r.num, 30u);
    EXPECT_EQ(r.den, 1u);
    // With no code equal to the ticks per frame, the result falls back to the rounded form over
    // 1000.
    const int64_t none[3] = {0, 0, 0};
    r = export_frame_rate(24000, 1001, none);
    EXPECT_EQ(r.num, 23976u);
    EXPECT_EQ(r.den, 1000u);
    const int64_t t = 254016000000;
    // The division comes first and is exact for all three rates. For the last, 254016000000 /
    // 60000 = 4233600, times 1001 gives 4237833600 ticks per frame, which does not divide t, so
    // the host code decides.
    const int64_t real[3] = {t / 24000 * 1001, t / 30000 * 1001, t / 60000 * 1001};
    EXPECT_EQ(export_frame_rate(t, real[2], real).num, 60000u);
    EXPECT_EQ(export_frame_rate(t, real[2], real).den, 1001u);
    // Zero ticks per frame is still refused when host codes are supplied.
    EXPECT_THROW(export_frame_rate(t, 0, real), std::runtime_error);
    // The denominator goes in the upper 32 bits and the numerator in the lower. The cast to 64
    // bits must precede the shift, which would otherwise be as wide as the type or wider.
    EXPECT_EQ(pack_frame_rate({30000, 1001}), (uint64_t(1001) << 32) | 30000);
}

// The expected values stand in the order movie codec, bits per pixel, pixel format, alpha
// metadata, quality from the combo. Premultiply chooses between the two pixel formats for list
// values 2, 4 and 8; value 6 stays straight even when it is set, and the 24-bit entries use the
// premultiplied format either way. Values 0 and 9 lie outside the list and fall back to movie
// codec 1, but unlike list value 1 they do not take the quality from the combo.
TEST(Codec, TableByListValue) {
    const uint32_t bgrp = Sdk_Pixel_BGRA_8u_Premultiplied, bgra = Sdk_Pixel_BGRA_8u_Straight;
    struct Case {
        int32_t codec;
        bool premultiply;
        Codec_Settings expect;
    } cases[] = {
        {1, false, {1, 24, bgrp, false, true}}, {2, true, {2, 32, bgrp, true, true}},
        {2, false, {2, 32, bgra, true, true}},  {3, false, {3, 24, bgrp, false, false}},
        {4, true, {4, 32, bgrp, true, false}},  {4, false, {4, 32, bgra, true, false}},
        {5, false, {0, 24, bgrp, false, false}}, {6, true, {0, 32, bgra, true, false}},
        {7, false, {5, 24, bgrp, false, true}}, {8, true, {5, 32, bgrp, true, true}},
        {8, false, {5, 32, bgra, true, true}},  {0, true, {1, 24, bgrp, false, false}},
        {9, true, {1, 24, bgrp, false, false}},
    };
    for (const Case& c : cases) {
        Codec_Settings s = codec_settings(c.codec, c.premultiply);
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << " premultiply " << c.premultiply);
        EXPECT_EQ(s.movie_codec, c.expect.movie_codec);
        EXPECT_EQ(s.bits_per_pixel, c.expect.bits_per_pixel);
        EXPECT_EQ(s.pixel_format, c.expect.pixel_format);
        EXPECT_EQ(s.alpha_metadata, c.expect.alpha_metadata);
        EXPECT_EQ(s.quality_from_combo, c.expect.quality_from_combo);
    }
}

// The quality is the combo index plus one for 0 to 2. Any other index gives 2 and prints a
// message.
TEST(Codec, QualityFromTheCombo) {
    for (auto [combo, quality, warns] : {std::tuple{0, 1, false}, {1, 2, false}, {2, 3, false}, {7, 2, true},
                                         {-1, 2, true}}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(quality_from_combo(combo), quality);
        std::string out = testing::internal::GetCapturedStdout();
        // Silence is checked too: a valid index must print nothing at all.
        EXPECT_EQ(out, warns ? "Quality : Error invalid value default to normal\n" : "");
    }
}

// The channel value picks the count: 0 is mono, 1 stereo, 2 six channels, and the unlisted 5 falls
// back to stereo. The order matters only with six channels, where an unknown one such as 7 behaves
// like order 0. The sample value gives 16, 24 or 32 bits for 1 to 3 and 32-bit float for 4; 0 and
// 9 fall back to 16 bits.
TEST(Audio, FormatAndChannelOrder) {
    struct Case {
        int32_t channels, orders, quantif;
        uint32_t expect_channels;
        int32_t channel_type;
        uint32_t layout;
        bool reorder;
        uint16_t bits;
        bool is_float;
        uint8_t permutation[6];
    } cases[] = {
        {0, 2, 1, 1, 1, 0, false, 16, false, {0, 1, 2, 3, 4, 5}},  // mono ignores the order
        {1, 1, 2, 2, 2, 0, false, 24, false, {0, 1, 2, 3, 4, 5}},
        {5, 0, 3, 2, 2, 0, false, 32, false, {0, 1, 2, 3, 4, 5}},
        {2, 0, 4, 6, 3, 1, false, 32, true, {0, 1, 2, 3, 4, 5}},
        {2, 1, 9, 6, 3, 2, true, 16, false, {0, 1, 4, 5, 2, 3}},
        {2, 2, 0, 6, 3, 3, true, 16, false, {0, 2, 1, 4, 5, 3}},
        {2, 7, 1, 6, 3, 1, false, 16, false, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        Audio_Format f = audio_format(44100, c.channels, c.orders, c.quantif);
        SCOPED_TRACE(testing::Message() << c.channels << "/" << c.orders << "/" << c.quantif);
        EXPECT_EQ(f.sample_rate, 44100);
        EXPECT_EQ(f.channels, c.expect_channels);
        EXPECT_EQ(f.channel_type, c.channel_type);
        EXPECT_EQ(f.layout, c.layout);
        EXPECT_EQ(f.reorder, c.reorder);
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.is_float, c.is_float);
        // All six entries are compared even for mono and stereo, where the permutation must be the
        // identity.
        EXPECT_EQ(memcmp(channel_permutation(f), c.permutation, 6), 0);
    }
}

// The start frame is a / b, cut down to a whole number: 3600500 / 1000 = 3600.5 gives 3600 and a
// warning. Bad input gives frame 0 without throwing, so only the printed text tells it from a true
// start at 0. The largest frame accepted is 4294967294; 4294967295 already counts as overflow.
TEST(Timecode, StartFrameAndWarnings) {
    struct Case {
        int64_t a, b;
        uint32_t frame;
        const char* printed;
    } cases[] = {
        {3600000, 1000, 3600, ""},
        {3600500, 1000, 3600, "Warning : non integer start timecode : 3600500;1000\n"},
        {-1, 1000, 0, "Warning : invalid timecode : -1;1000\n"},
        {1000, 0, 0, "Warning : invalid timecode : 1000;0\n"},
        {0, 1, 0, ""},
        {4294967294, 1, 4294967294u, ""},
        {4294967295, 1, 0, "Warning : start timecode overflow : 4294967295;1\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(timecode_start_frame(c.a, c.b), c.frame) << c.a << ";" << c.b;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

}  // namespace
