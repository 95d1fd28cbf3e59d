/*
 * Turns a frame count and a rate into clock parts by successive division, then into text. Printing
 * goes through the text form, which goes through the split, so both show four zero parts for an
 * unusable rate.
 */
#include "timecode.h"

#include <cmath>
#include <iostream>

namespace {

void append_part(std::string& text, uint8_t value)
{
    // Pads to two digits: 7 becomes 07.
    if (value < 10)
        text += '0';
    text += std::to_string(value >= 100 ? value % 100 : value);
}

}  // namespace

void set_timecode(Timecode* timecode, float fps, int64_t frames)
{
    timecode->fps = fps;
    timecode->frames = frames;
}

void split_timecode(const Timecode* timecode, uint8_t* hours, uint8_t* minutes, uint8_t* seconds,
                    uint8_t* frame)
{
    *hours = *minutes = *seconds = *frame = 0;
    const float fps = timecode->fps;
    // The products are formed in single precision, as the divisors are
    // defined; the hour divisor is the largest, so checking it bounds the
    // other two. Below 1 the second divisor would be 0.
    const float per_hour = fps * 3600.0f;
    // Written as negated comparisons so that a not-a-number rate, for which both comparisons are
    // false, also returns here.
    if (!(std::fabs(fps) >= 1.0f) || !(std::fabs(per_hour) < 9223372036854775808.0f))
        return;
    const int64_t d_h = int64_t(per_hour);
    const int64_t d_m = int64_t(fps * 60.0f);
    const int64_t d_s = int64_t(fps);
    const int64_t frames = timecode->frames;
    // At 25 fps the divisors are 90000, 1500 and 25: 90061 frames leave 61 after the hour, giving
    // 01:00:02:11. At 29.97 the minute holds 1798 frames and the second 29, so seconds can reach
    // 61.
    const int64_t r1 = frames % d_h;
    const int64_t r2 = r1 % d_m;
    *hours = uint8_t(frames / d_h);
    *minutes = uint8_t(r1 / d_m);
    *seconds = uint8_t(r2 / d_s);
    *frame = uint8_t(r2 % d_s);
}

std::string timecode_to_string(const Timecode* timecode)
{
    uint8_t parts[4];
    split_timecode(timecode, &parts[0], &parts[1], &parts[2], &parts[3]);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i)
            text += ':';
        append_part(text, parts[i]);
    }
    return text;
}

void print_timecode(const Timecode* timecode)
{
    std::cout << "Timecode : fps : " << timecode->fps << " ; frames : " << timecode->frames << " ; "
              << timecode_to_string(timecode) << std::endl;
}
