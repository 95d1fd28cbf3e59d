/*
 * Translates the raw values of the export parameters into what the movie and its encoders need:
 * frame rate fractions, codec settings, quality, audio format and start frame. The functions share
 * no state and depend only on their arguments. An impossible frame rate throws, while unknown list
 * values and bad timecodes fall back to a default. The audio format chosen here later selects the
 * channel permutation, so the layout numbers must agree between the two.
 */
#include "export_settings.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "export_sdk.h"

// Writes to out only once all checks have passed.
void ticks_to_frame_rate(Frame_Rate& out, int64_t ticks_per_second, int64_t ticks_per_frame) {
    if (ticks_per_second < 1) throw std::runtime_error("Invalid num value : " + std::to_string(ticks_per_second));
    if (ticks_per_frame < 1) throw std::runtime_error("Invalid den value : " + std::to_string(ticks_per_frame));
    double num;
    uint32_t den;
    if (ticks_per_second % ticks_per_frame == 0) {
        num = double(ticks_per_second / ticks_per_frame);
        den = 1;
    } else {
        // Rates that do not divide evenly are kept to three decimals: 29.97003 frames per second
        // becomes 29970/1000.
        num = std::round(double(ticks_per_second) / double(ticks_per_frame) * 1000.0);
        den = 1000;
    }
    // The movie stores the numerator in 32 bits and divides by it.
    if (!(num >= 1.0) || num > double(UINT32_MAX))
        throw std::runtime_error("Invalid frame rate : " + std::to_string(ticks_per_second) + " ticks per second, " +
                                 std::to_string(ticks_per_frame) + " ticks per frame");
    out.num = uint32_t(num);
    out.den = den;
}

Frame_Rate export_frame_rate(int64_t ticks_per_second, int64_t ticks_per_frame, const int64_t ntsc_ticks[3]) {
    Frame_Rate rate{};
    // Non-positive input is sent on so that the checks there throw. Testing it first also keeps
    // the remainder from dividing by zero.
    if (ticks_per_second < 1 || ticks_per_frame < 1 || ticks_per_second % ticks_per_frame == 0) {
        ticks_to_frame_rate(rate, ticks_per_second, ticks_per_frame);
        return rate;
    }
    static const uint32_t ntsc_nums[3] = {24000, 30000, 60000};
    // A duration of 0 marks a rate the host could not supply. Without an exact match the rate
    // falls through to thousandths.
    for (int i = 0; i < 3; ++i)
        if (ntsc_ticks[i] != 0 && ticks_per_frame == ntsc_ticks[i]) return {ntsc_nums[i], 1001};
    ticks_to_frame_rate(rate, ticks_per_second, ticks_per_frame);
    return rate;
}

Codec_Settings codec_settings(int32_t codec, bool premultiply) {
    // Only codecs 2, 4 and 8 follow the premultiply choice; codec 6 always takes straight pixels
    // and the rest premultiplied ones.
    const uint32_t premultiplied = premultiply ? Sdk_Pixel_BGRA_8u_Premultiplied : Sdk_Pixel_BGRA_8u_Straight;
    switch (codec) {
    case 1: return {1, 24, Sdk_Pixel_BGRA_8u_Premultiplied, false, true};
    case 2: return {2, 32, premultiplied, true, true};
    case 3: return {3, 24, Sdk_Pixel_BGRA_8u_Premultiplied, false, false};
    case 4: return {4, 32, premultiplied, true, false};
    case 5: return {0, 24, Sdk_Pixel_BGRA_8u_Premultiplied, false, false};
    case 6: return {0, 32, Sdk_Pixel_BGRA_8u_Straight, true, false};
    case 7: return {5, 24, Sdk_Pixel_BGRA_8u_Premultiplied, false, true};
    case 8: return {5, 32, premultiplied, true, true};
    default: return {1, 24, Sdk_Pixel_BGRA_8u_Premultiplied, false, false};
    }
}

uint8_t quality_from_combo(int32_t combo) {
    switch (combo) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default:
        printf("Quality : Error invalid value default to normal\n");
        return 2;
    }
}

// Unknown keys do not fail: they give stereo, 16 bits or the unrearranged 5.1 order.
Audio_Format audio_format(int32_t sample_rate, int32_t channels, int32_t orders, int32_t quantif) {
    Audio_Format f{};
    f.sample_rate = sample_rate;
    if (channels == 0) {
        f.channels = 1, f.channel_type = 1, f.layout = 0, f.reorder = false;
    } else if (channels == 2) {
        f.channels = 6, f.channel_type = 3;
        if (orders == 1) {
            f.layout = 2, f.reorder = true;
        } else if (orders == 2) {
            f.layout = 3, f.reorder = true;
        } else {
            f.layout = 1, f.reorder = false;
        }
    } else {
        f.channels = 2, f.channel_type = 2, f.layout = 0, f.reorder = false;
    }
    switch (quantif) {
    case 2: f.bits = 24, f.is_float = false; break;
    case 3: f.bits = 32, f.is_float = false; break;
    case 4: f.bits = 32, f.is_float = true; break;
    default: f.bits = 16, f.is_float = false;
    }
    return f;
}

const uint8_t* channel_permutation(const Audio_Format& format) {
    static const uint8_t identity[6] = {0, 1, 2, 3, 4, 5};
    // Applied to L, R, C, Lfe, Ls, Rs this gives L, R, Ls, Rs, C, Lfe.
    static const uint8_t layout2[6] = {0, 1, 4, 5, 2, 3};
    static const uint8_t layout3[6] = {0, 2, 1, 4, 5, 3};
    if (!format.reorder) return identity;
    return format.layout == 2 ? layout2 : format.layout == 3 ? layout3 : identity;
}

uint32_t timecode_start_frame(int64_t a, int64_t b) {
    if (b <= 0 || a < 0) {
        printf("Warning : invalid timecode : %" PRId64 ";%" PRId64 "\n", a, b);
        return 0;
    }
    // Rounds down to a whole frame: 90090 / 1001 is 90, and 90100 / 1001 is also 90 but with a
    // warning.
    int64_t q = a / b;
    if (a % b != 0) printf("Warning : non integer start timecode : %" PRId64 ";%" PRId64 "\n", a, b);
    if (q > int64_t(0xFFFFFFFE)) {
        printf("Warning : start timecode overflow : %" PRId64 ";%" PRId64 "\n", a, b);
        return 0;
    }
    return uint32_t(q);
}
