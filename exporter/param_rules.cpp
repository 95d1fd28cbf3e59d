// Which settings apply to the current choice (enable rules), and the preset
// summary's three lines.

#include <cstring>
#include <cwchar>

#include "exporter_handlers.h"

namespace {

// One row serves both callers: validate_param_changed reads the two disabled flags,
// get_param_summary the name and summary_with_quality. Keeping them together makes a codec's
// enabled settings and its summary text change in one place.
struct Codec_Rules {
    bool quality_disabled;
    bool premultiply_disabled;
    const char* summary_name;
    bool summary_with_quality;
};

// By the value of "ADBEVideoCodec", 1 to 8; any other value takes the last row.
const Codec_Rules& codec_rules(int32_t codec) {
    // The order of the rows is the mapping from codec value to rules, so a new row must not shift
    // the others, and the fallback must stay at index 8. Static storage keeps the returned
    // reference valid after the call.
    static const Codec_Rules rules[] = {
        {false, true, "HAP", true},
        {false, false, "HAPA", true},
        {true, true, "HAPQ", false},
        {true, false, "HAPQA", false},
        {true, true, "HAP AlphaOnly (Luma)", false},
        {true, true, "HAP AlphaOnly (Alpha)", false},
        {false, true, "HAP R (RGB)", true},
        {false, false, "HAP R (RGBA)", true},
        {true, true, "HAP", true},
    };
    // Codec 7 reads index 6, "HAP R (RGB)"; 0, 9 and negative values read index 8.
    return rules[codec >= 1 && codec <= 8 ? codec - 1 : 8];
}

// Only 0 and 2 have their own word; 1 and any unexpected value read as "normal".
const char* quality_word(int32_t quality) { return quality == 0 ? "fast" : quality == 2 ? "slow" : "normal"; }

const char* sample_size_word(int32_t quantif) {
    switch (quantif) {
    case 1: return "16 bits";
    case 2: return "24 bits";
    case 3: return "32 bits";
    case 4: return "32 bits float";
    default: return "NA";
    }
}

const char* channel_order_word(int32_t order) {
    switch (order) {
    case 0: return "L, R, C, Lfe, Ls, Rs";
    case 1: return "L, R, Ls, Rs, C, Lfe";
    case 2: return "L, C, R, Ls, Rs, Lfe";
    default: return "NA";
    }
}

}  // namespace

// Recomputes all the dependent flags on each call instead of looking at which setting changed, so
// the result does not depend on the order in which the user made the choices.
int32_t validate_param_changed(Sdk_Standard_Params*, Sdk_Param_Changed_Record* record) {
    Exporter_Instance* instance = instance_of(record);
    if (!instance || !instance->param) return Sdk_Result_Memory_Error;
    const Sdk_Exporter_Id id = record->exporter_id;
    const int32_t index = record->multi_group_index;
    const Sdk_Export_Param_Suite& param = *instance->param;
    // Each write changes only the disabled flag of the record just read.
    Sdk_Param_Values snappy{}, chunks{}, codec{}, quality{}, premultiply{}, channels{}, orders{};

    // The records start zeroed. A read that stores nothing therefore leaves the dependent settings
    // disabled: snappy 0 disables the chunk count, codec 0 takes the fallback row, and channels 0
    // disables the orders.
    get_param(*instance, id, "CheckboxSnappy", snappy, index);
    get_param(*instance, id, "SliderChunkCount", chunks, index);
    chunks.disabled = snappy.value.int_value == 1 ? 0 : 1;
    param.ChangeParam(id, index, "SliderChunkCount", &chunks);

    get_param(*instance, id, "ADBEVideoCodec", codec, index);
    get_param(*instance, id, "ComboboxQuality", quality, index);
    // Codec 3 disables both quality and premultiply; codec 4 disables quality but leaves
    // premultiply enabled.
    const Codec_Rules& rules = codec_rules(codec.value.int_value);
    quality.disabled = rules.quality_disabled;
    param.ChangeParam(id, index, "ComboboxQuality", &quality);

    get_param(*instance, id, "CheckboxPremult", premultiply, index);
    premultiply.disabled = rules.premultiply_disabled;
    param.ChangeParam(id, index, "CheckboxPremult", &premultiply);

    get_param(*instance, id, "AudioChannels", channels, index);
    get_param(*instance, id, "AudioOrders", orders, index);
    // Value 2 is the 5.1 choice in the summary below, the only one whose text names a channel
    // order; mono (0) and stereo (1) disable the setting.
    orders.disabled = channels.value.int_value == 2 ? 0 : 1;
    param.ChangeParam(id, index, "AudioOrders", &orders);
    return Sdk_Result_Ok;
}

// Builds the video, audio and bitrate lines from the current settings. Without an instance or its
// parameter suite it still reports success and leaves the record's three texts untouched.
int32_t get_param_summary(Sdk_Standard_Params*, Sdk_Summary_Record* record) {
    Exporter_Instance* instance = instance_of(record);
    if (!instance || !instance->param) return Sdk_Result_Ok;
    const Sdk_Exporter_Id id = record->exporter_id;
    Sdk_Param_Values width{}, height{}, fps{}, aspect{}, rate{}, channels{}, codec{}, quality{}, snappy{},
        chunks{}, quantif{}, orders{};
    get_param(*instance, id, "ADBEVideoWidth", width);
    get_param(*instance, id, "ADBEVideoHeight", height);
    get_param(*instance, id, "ADBEVideoFPS", fps);
    get_param(*instance, id, "ADBEVideoAspect", aspect);
    get_param(*instance, id, "AudioSampleRate", rate);
    get_param(*instance, id, "AudioChannels", channels);
    get_param(*instance, id, "ADBEVideoCodec", codec);
    get_param(*instance, id, "ComboboxQuality", quality);
    get_param(*instance, id, "CheckboxSnappy", snappy);
    get_param(*instance, id, "SliderChunkCount", chunks);
    get_param(*instance, id, "AudioQUANTIF", quantif);
    get_param(*instance, id, "AudioOrders", orders);
    // Stays 0 without a time suite, which makes the rate print as 0.00 for a non-zero frame
    // duration.
    Sdk_Ticks ticks_per_second = 0;
    if (instance->time) instance->time->GetTicksPerSecond(&ticks_per_second);

    // The setting holds the duration of one frame in ticks, so the division gives frames per
    // second: 1000 ticks per second and 40 per frame would give 25.00.
    const float frame_rate = float(ticks_per_second) / float(fps.value.ticks_value);
    // Both terms become float before the division, which keeps the fraction: 10/11 prints as
    // 0.9091, not 0.
    const float pixel_aspect = float(aspect.value.ratio_value.numerator) / float(aspect.value.ratio_value.denominator);
    const Codec_Rules& rules = codec_rules(codec.value.int_value);
    const int32_t w = width.value.int_value, h = height.value.int_value;

    wchar_t text[SDK_TEXT_UNITS] = {};
    if (snappy.value.int_value == 1) {
        // With codec 1, quality 0 and 4 chunks, the line ends in "HAP, fast, Chunks 4". Codecs
        // whose quality setting is disabled leave the word out, except the fallback row, which
        // still prints it.
        if (rules.summary_with_quality)
            swprintf(text, SDK_TEXT_UNITS, L"%ix%i, %.2f fps, %.4f PAR, %s, %s, Chunks %i", w, h, frame_rate,
                     pixel_aspect, rules.summary_name, quality_word(quality.value.int_value), chunks.value.int_value);
        else
            swprintf(text, SDK_TEXT_UNITS, L"%ix%i, %.2f fps, %.4f PAR, %s, Chunks %i", w, h, frame_rate,
                     pixel_aspect, rules.summary_name, chunks.value.int_value);
    } else {
        // The chunk count is left out here, matching validate_param_changed, which disables its
        // slider unless snappy is 1.
        if (rules.summary_with_quality)
            swprintf(text, SDK_TEXT_UNITS, L"%ix%i, %.2f fps, %.4f PAR, %s, Quality %s, No snappy", w, h, frame_rate,
                     pixel_aspect, rules.summary_name, quality_word(quality.value.int_value));
        else
            swprintf(text, SDK_TEXT_UNITS, L"%ix%i, %.2f fps, %.4f PAR, %s, No snappy", w, h, frame_rate,
                     pixel_aspect, rules.summary_name);
    }
    // swprintf fails when the text does not fit; the forced terminator bounds the length scan in
    // copy_wide_to_utf16 whatever the buffer then holds.
    text[SDK_TEXT_UNITS - 1] = 0;
    copy_wide_to_utf16(text, record->video_summary);

    if (record->export_audio != 0) {
        // Clears the video line, so that none of it can show up in the audio summary.
        wmemset(text, 0, SDK_TEXT_UNITS);
        const char* size = sample_size_word(quantif.value.int_value);
        // The same values as in validate_param_changed: 0 mono, 1 stereo, 2 for 5.1, which alone
        // adds the channel order. Other values give a fixed text without sample size or rate.
        switch (channels.value.int_value) {
        case 0:
            swprintf(text, SDK_TEXT_UNITS, L"PCM %s, Mono, %i Hz)", size, rate.value.int_value);
            break;
        case 1:
            swprintf(text, SDK_TEXT_UNITS, L"PCM %s, Stereo, %i Hz)", size, rate.value.int_value);
            break;
        case 2:
            swprintf(text, SDK_TEXT_UNITS, L"PCM %s, 5.1 (%s), %i Hz)", size,
                     channel_order_word(orders.value.int_value), rate.value.int_value);
            break;
        default:
            swprintf(text, SDK_TEXT_UNITS, L"Unknown audio channels");
        }
        text[SDK_TEXT_UNITS - 1] = 0;
        copy_wide_to_utf16(text, record->audio_summary);
    }
    copy_wide_to_utf16(L"Bitrate estimation not available", record->bitrate_summary);
    return Sdk_Result_Ok;
}
