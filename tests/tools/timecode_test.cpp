/*
 * Pins down how a frame count and a rate become hours, minutes, seconds and frames, both as
 * numbers and as text. The tests store a rate and a count with set_timecode, then check the stored
 * fields, the split parts, the text or the printed line. The expected values also fix the edge
 * behaviour: truncated divisors for fractional rates, parts cut to their low 8 bits, and negative
 * or huge counts.
 */
#include "timecode.h"

#include <cmath>
#include <limits>

#include "tools_test_util.h"

namespace {

std::string text_of(float fps, int64_t frames)
{
    Timecode timecode;
    set_timecode(&timecode, fps, frames);
    return timecode_to_string(&timecode);
}

TEST(Timecode, SetStoresBothFields)
{
    Timecode timecode;
    // The count does not fit in 32 bits, so a narrowing anywhere on the way into the record would
    // show here.
    set_timecode(&timecode, 29.97f, -12345678901LL);
    EXPECT_EQ(timecode.fps, 29.97f);
    EXPECT_EQ(timecode.frames, -12345678901LL);
}

TEST(Timecode, Texts)
{
    struct Case {
        float fps;
        int64_t frames;
        const char* text;
    };
    // Nothing carries between parts at fractional rates: at 29.97 the minute divisor is 1798 and
    // the second divisor 29, so 1797 frames give 61 seconds (61 x 29 = 1769) and 28 frames.
    const Case cases[] = {
        {25, 123456, "01:22:18:06"},
        {25, 90000, "01:00:00:00"},
        {30, 1799, "00:00:59:29"},
        {24, 86399, "00:59:59:23"},
        {29.97f, 1797, "00:00:61:28"},
        {29.97f, 107891, "00:60:00:11"},
        {25, 13500000, "50:00:00:00"},       // 150 hours
        {25, 105LL * 90000, "5:00:00:00"},   // 105 hours: mod 100, no leading zero
        {25, 120LL * 90000, "20:00:00:00"},
        {25, 100LL * 90000, "0:00:00:00"},
        {25, 256LL * 90000, "00:00:00:00"},  // the hours keep their low 8 bits
        {25, -1, "00:00:00:55"},             // remainder -1, low 8 bits 255
        {25, 0, "00:00:00:00"},
        {1, 59, "00:00:59:00"},
        {-25, 90001, "55:00:00:01"},         // hours -1 keep 255, written as 55
        {60, std::numeric_limits<int64_t>::max(), "32:15:30:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(c.fps, c.frames), c.text) << c.fps << " fps, " << c.frames << " frames";
}

TEST(Timecode, SplitParts)
{
    Timecode timecode;
    set_timecode(&timecode, 29.97f, 1797);
    // Nonzero start values prove that a part expected to be 0 is really written.
    uint8_t h = 9, m = 9, s = 9, f = 9;
    split_timecode(&timecode, &h, &m, &s, &f);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 61);  // divisors 107892, 1798, 29
    EXPECT_EQ(f, 28);
    set_timecode(&timecode, 25, 13500000 + 3 * 1500 + 7 * 25 + 24);
    split_timecode(&timecode, &h, &m, &s, &f);
    EXPECT_EQ(h, 150);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(f, 24);
}

// Rates without usable divisors split into zeros instead of dividing by zero
// or converting an out-of-range float.
TEST(Timecode, RatesWithoutDivisorsGiveZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Rates smaller than 1 in size truncate to a zero divisor for the seconds. At the other end
    // 3e15 x 3600 is about 1.08e19, past the signed 64-bit limit of about 9.22e18, while 2e15
    // gives 7.2e18 and still fits.
    const float rates[] = {0.0f, -0.0f, 0.5f, -0.999f, 1e-30f, inf, -inf,
                           std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e16f, 3e15f};
    for (float fps : rates) {
        Timecode timecode;
        set_timecode(&timecode, fps, 123456789);
        uint8_t h = 1, m = 1, s = 1, f = 1;
        split_timecode(&timecode, &h, &m, &s, &f);
        EXPECT_EQ(h + m + s + f, 0) << fps;
        EXPECT_EQ(timecode_to_string(&timecode), "00:00:00:00") << fps;
    }
    // Just inside the range: a rate of 1 and a rate whose hour divisor still
    // fits 64 bits.
    EXPECT_EQ(text_of(1.0f, 3600 + 61), "01:01:01:00");
    EXPECT_EQ(text_of(2e15f, 5), "00:00:00:05");
}

TEST(Timecode, PrintLine)
{
    Timecode timecode;
    set_timecode(&timecode, 25, 90000);
    EXPECT_EQ(captured_stdout([&] { print_timecode(&timecode); }),
              "Timecode : fps : 25 ; frames : 90000 ; 01:00:00:00\n");
    // The remainder -3 keeps its low 8 bits, 253, and the text shows that modulo 100 as 53.
    set_timecode(&timecode, 29.97f, -3);
    EXPECT_EQ(captured_stdout([&] { print_timecode(&timecode); }),
              "Timecode : fps : 29.97 ; frames : -3 ; 00:00:00:53\n");
}

}  // namespace
