// The export parameters: their tree with defaults from the source (generate),
// then their names, lists, slider range and version text (post-process).

#include <cstring>

#include "exporter_handlers.h"

namespace {

// Passed to the helpers below in place of three arguments. The group index comes from
// AddMultiGroup during generation and is fixed at 0 in the post-process step.
struct Param_Context {
    const Exporter_Instance& instance;
    Sdk_Exporter_Id id;
    int32_t group_index;
};

// This and the next two helpers each wrap one kind of number. The kind has to match the parameter
// type handed to add_param, for instance ticks_value with Sdk_Param_Ticks_Per_Frame.
Sdk_Param_Value int_value(int32_t v) {
    Sdk_Param_Value value{};
    value.int_value = v;
    return value;
}

Sdk_Param_Value ticks_value(int64_t v) {
    Sdk_Param_Value value{};
    value.ticks_value = v;
    return value;
}

Sdk_Param_Value ratio_value(int32_t numerator, int32_t denominator) {
    Sdk_Param_Value value{};
    value.ratio_value = {numerator, denominator};
    return value;
}

// Callers add a parent before its children, because the parent is referred to by its identifier.
void add_group(const Param_Context& c, const char* parent, const char* identifier, const wchar_t* name) {
    Sdk_Utf16 text[SDK_TEXT_UNITS];
    copy_wide_to_utf16(name, text);
    c.instance.param->AddParamGroup(c.id, c.group_index, parent, identifier, text, 0, 0, 0);
}

void add_param(const Param_Context& c, const char* group, const char* identifier, int32_t type, int32_t flags,
               Sdk_Param_Value min, Sdk_Param_Value max, Sdk_Param_Value value) {
    Sdk_New_Param param;
    // Clears the fields that are not set below, so the host does not receive stack contents in
    // them.
    memset(&param, 0, sizeof param);
    copy_c_string(param.identifier, sizeof param.identifier, identifier);
    param.type = type;
    param.flags = flags;
    param.values.min_value = min;
    param.values.max_value = max;
    param.values.value = value;
    param.values.disabled = 0;
    param.values.hidden = 0;
    c.instance.param->AddParam(c.id, c.group_index, group, &param);
}

// Minimum and maximum are both 0 here. Parameters that need limits get them in
// post_process_params, as a list of choices or as the slider's range.
void add_int_param(const Param_Context& c, const char* group, const char* identifier, int32_t type,
                   int32_t value, int32_t flags = Sdk_Param_Flag_None) {
    add_param(c, group, identifier, type, flags, int_value(0), int_value(0), int_value(value));
}

// Works for groups as well as parameters, since both are found by identifier.
void set_name(const Param_Context& c, const char* identifier, const wchar_t* name) {
    Sdk_Utf16 text[SDK_TEXT_UNITS];
    copy_wide_to_utf16(name, text);
    c.instance.param->SetParamName(c.id, c.group_index, identifier, text);
}

// The value is what gets stored and later read by the export; the label is just shown. Labels
// point at string literals, so nothing here owns them.
struct Choice {
    Sdk_Param_Value value;
    const wchar_t* label;
};

void set_choices(const Param_Context& c, const char* identifier, const Choice* choices, size_t count) {
    // Emptied first, so that running the post-process again replaces the list instead of appending
    // duplicates. Entries then appear in array order.
    c.instance.param->ClearConstrainedValues(c.id, c.group_index, identifier);
    Sdk_Utf16 text[SDK_TEXT_UNITS];
    for (size_t i = 0; i < count; ++i) {
        copy_wide_to_utf16(choices[i].label, text);
        c.instance.param->AddConstrainedValuePair(c.id, c.group_index, identifier, &choices[i].value, text);
    }
}

// Takes the count from the array type, so a list can gain entries without a number to keep in
// step.
template <size_t N>
void set_choices(const Param_Context& c, const char* identifier, const Choice (&choices)[N]) {
    set_choices(c, identifier, choices, N);
}

// Gives 0 without a time suite. Every entry of the frame rate list, and the upper limit of the
// parameter, are then 0 too.
int64_t ticks_per_second(const Exporter_Instance& instance) {
    Sdk_Ticks ticks = 0;
    if (instance.time) instance.time->GetTicksPerSecond(&ticks);
    return ticks;
}

}  // namespace

// Builds the tree from the top down, each group before the parameters in it. The identifiers are
// the link to the rest: post_process_params and plan_export look parameters up by the same
// strings, so a renamed one must change in all of them.
int32_t generate_default_params(Sdk_Standard_Params*, Sdk_Generate_Params_Record* record) {
    Exporter_Instance* instance = instance_of(record);
    if (!instance) return Sdk_Result_Ok;
    const Sdk_Exporter_Id id = record->exporter_id;

    // Used when there is no info suite, and one by one for each query that fails.
    int32_t width = 720, height = 480, aspect_num = 1, aspect_den = 1;
    int64_t frame_ticks = 1;
    if (const Sdk_Export_Info_Suite* info = instance->info) {
        Sdk_Source_Info_Value v{};
        if (info->GetExportSourceInfo(id, Sdk_Source_Width, &v) == 0) width = v.int_value;
        if (info->GetExportSourceInfo(id, Sdk_Source_Height, &v) == 0) height = v.int_value;
        // A successful query may still report 0, which would lie below the minimum of 4, so it
        // falls back as well.
        if (width == 0) width = 720;
        if (height == 0) height = 480;
        if (info->GetExportSourceInfo(id, Sdk_Source_Frame_Duration, &v) == 0) frame_ticks = v.ticks_value;
        if (info->GetExportSourceInfo(id, Sdk_Source_Pixel_Aspect_Numerator, &v) == 0) aspect_num = v.int_value;
        if (info->GetExportSourceInfo(id, Sdk_Source_Pixel_Aspect_Denominator, &v) == 0) aspect_den = v.int_value;
    }
    if (!instance->param) return Sdk_Result_Ok;

    int32_t group_index = 0;
    // The host fills in the index that all the following calls need.
    instance->param->AddMultiGroup(id, &group_index);
    const Param_Context c{*instance, id, group_index};

    add_group(c, SDK_TOP_PARAM_GROUP, "ADBEVideoTabGroup", L"Top Level Video Param");

    add_group(c, "ADBEVideoTabGroup", "ADBEBasicVideoGroup", L"General Settings");
    // The upper limit of 16384 stays well inside the 65535 that check_export_size accepts.
    add_param(c, "ADBEBasicVideoGroup", "ADBEVideoWidth", Sdk_Param_Int, 0, int_value(4), int_value(16384),
              int_value(width));
    add_param(c, "ADBEBasicVideoGroup", "ADBEVideoHeight", Sdk_Param_Int, 0, int_value(4), int_value(16384),
              int_value(height));
    // The limits match the ends of the list set later: 10/11 is its narrowest pixel and 2/1 its
    // widest.
    add_param(c, "ADBEBasicVideoGroup", "ADBEVideoAspect", Sdk_Param_Ratio, 0, ratio_value(10, 11),
              ratio_value(2, 1), ratio_value(aspect_num, aspect_den));
    // The value is a duration, so the limits run opposite to the rate: the maximum, a full second
    // of ticks, is one frame per second.
    add_param(c, "ADBEBasicVideoGroup", "ADBEVideoFPS", Sdk_Param_Ticks_Per_Frame, 0, ticks_value(1),
              ticks_value(ticks_per_second(*instance)), ticks_value(frame_ticks));

    add_group(c, "ADBEVideoTabGroup", "ADBEVideoCodecGroup", L"Video Codec");
    // 1 is HAP in the list and in the switch of codec_settings.
    add_int_param(c, "ADBEVideoCodecGroup", "ADBEVideoCodec", Sdk_Param_Int, 1);
    add_int_param(c, "ADBEVideoCodecGroup", "CheckboxPremult", Sdk_Param_Bool, 1);
    add_int_param(c, "ADBEVideoCodecGroup", "CheckboxSnappy", Sdk_Param_Bool, 1);
    // Starts at 8 chunks; the slider's range of 1 to 64 follows in post_process_params.
    add_int_param(c, "ADBEVideoCodecGroup", "SliderChunkCount", Sdk_Param_Int, 8, Sdk_Param_Flag_Slider);
    add_int_param(c, "ADBEVideoCodecGroup", "ComboboxQuality", Sdk_Param_Int, 0);
    add_int_param(c, "ADBEVideoCodecGroup", "checkboxFrameThreading", Sdk_Param_Bool, 1);

    add_group(c, "ADBEVideoTabGroup", "MetadataGroup", L"Metadata");
    // Off by default, so an export does not query the start timecode unless the user ticks the
    // box.
    add_int_param(c, "MetadataGroup", "CheckboxTcMetadata", Sdk_Param_Bool, 0);

    add_group(c, "ADBEVideoTabGroup", "infoGroup", L"Informations");
    // A string parameter with no text yet; post_process_params fills in the version.
    add_int_param(c, "infoGroup", "idVersion", Sdk_Param_String, 0, Sdk_Param_Flag_Multiline);

    add_group(c, SDK_TOP_PARAM_GROUP, "ADBEAudioTabGroup", L"Top-level audio param group");
    add_group(c, "ADBEAudioTabGroup", "ADBEBasicAudioGroup", L"Audio settings");
    // The rate is stored in hertz, while the next three hold list keys that audio_format decodes:
    // 1 for 16 bits, 1 for stereo, and 0 for the order that needs no rearranging.
    add_int_param(c, "ADBEBasicAudioGroup", "AudioSampleRate", Sdk_Param_Int, 48000);
    add_int_param(c, "ADBEBasicAudioGroup", "AudioQUANTIF", Sdk_Param_Int, 1);
    add_int_param(c, "ADBEBasicAudioGroup", "AudioChannels", Sdk_Param_Int, 1);
    add_int_param(c, "ADBEBasicAudioGroup", "AudioOrders", Sdk_Param_Int, 0);

    instance->param->SetParamsVersion(id, 5);
    return Sdk_Result_Ok;
}

// Decorates a tree that must already exist, and adds no parameters itself. A missing instance or
// parameter suite is not an error: the call returns Ok and leaves the tree as it was.
int32_t post_process_params(Sdk_Standard_Params*, Sdk_Generate_Params_Record* record) {
    Exporter_Instance* instance = instance_of(record);
    if (!instance || !instance->param) return Sdk_Result_Ok;
    const Param_Context c{*instance, record->exporter_id, 0};
    // Needed to express each frame rate as a duration in ticks.
    const int64_t t = ticks_per_second(*instance);

    set_name(c, "ADBEVideoCodecGroup", L"Video Codec");
    set_name(c, "ADBEVideoCodec", L"Codec");
    {
        Sdk_Utf16 text[SDK_TEXT_UNITS];
        copy_wide_to_utf16(L"The video codec to be used for encode.", text);
        instance->param->SetParamDescription(c.id, 0, "ADBEVideoCodec", text);
    }
    set_name(c, "ADBEBasicVideoGroup", L"General Settings");
    set_name(c, "ADBEVideoWidth", L"Width");
    set_name(c, "ADBEVideoHeight", L"Height");
    set_name(c, "ADBEVideoAspect", L"Pixel Aspect Ratio");
    set_name(c, "ADBEVideoFPS", L"Frame Rate (fps)");
    set_name(c, "CheckboxPremult", L"Use premultiply alpha");
    set_name(c, "CheckboxSnappy", L"Use snappy compression");
    set_name(c, "SliderChunkCount", L"Chunks count");
    set_name(c, "ComboboxQuality", L"Speed/Quality");
    set_name(c, "checkboxFrameThreading", L"Encode multiple frames simultaneously");
    set_name(c, "MetadataGroup", L"Metadata");
    set_name(c, "CheckboxTcMetadata", L"Write timecode");
    set_name(c, "idVersion", L"Version");

    {
        Sdk_Param_Values version;
        // ChangeParam takes a whole value structure, so the fields besides the text are sent as
        // zero, which also leaves the parameter enabled and visible.
        memset(&version, 0, sizeof version);
        copy_wide_to_utf16(L"1.9.0", version.string_value);
        instance->param->ChangeParam(c.id, 0, "idVersion", &version);
    }

    // The exact ratio is stored, while the label shows it rounded: 768/702 is about 1.09402 and
    // reads 1.0940.
    const Choice aspects[] = {
        {ratio_value(1, 1), L"Square pixels (1.0)"},
        {ratio_value(10, 11), L"D1/DV NTSC (0.9091)"},
        {ratio_value(40, 33), L"D1/DV NTSC Widescreen 16:9 (1.2121)"},
        {ratio_value(768, 702), L"D1/DV PAL (1.0940)"},
        {ratio_value(1024, 702), L"D1/DV PAL Widescreen 16:9 (1.4587)"},
        {ratio_value(2, 1), L"Anamorphic 2:1 (2.0)"},
        {ratio_value(4, 3), L"HD Anamorphic 1080 (1.3333)"},
        {ratio_value(3, 2), L"DVCPRO HD (1.5)"},
    };
    // Each division truncates before the multiplication by 1001.
    const Choice rates[] = {
        {ticks_value(t / 10), L"10"},
        {ticks_value(t / 15), L"15"},
        {ticks_value(t / 24000 * 1001), L"23.976"},
        {ticks_value(t / 24), L"24"},
        {ticks_value(t / 25), L"25 (PAL)"},
        {ticks_value(t / 30000 * 1001), L"29.97 (NTSC)"},
        {ticks_value(t / 30), L"30"},
        {ticks_value(t / 50), L"50"},
        {ticks_value(t / 60000 * 1001), L"59.94"},
        {ticks_value(t / 60), L"60"},
    };
    // The numbers are the cases of codec_settings. An entry added here without a case there would
    // be exported with that function's default settings.
    const Choice codecs[] = {
        {int_value(1), L"HAP"},
        {int_value(2), L"HAPA"},
        {int_value(3), L"HAPQ"},
        {int_value(4), L"HAPQA"},
        {int_value(5), L"HAP AlphaOnly (Luma)"},
        {int_value(6), L"HAP AlphaOnly (Alpha)"},
        {int_value(7), L"HAPR (RGB)"},
        {int_value(8), L"HAPR (RGBA)"},
    };
    // quality_from_combo maps these to 1, 2 and 3, and plan_export ignores the choice for codecs
    // that do not use it.
    const Choice qualities[] = {{int_value(0), L"Fast"}, {int_value(1), L"Normal"}, {int_value(2), L"Slow"}};
    set_choices(c, "ADBEVideoAspect", aspects);
    // An NTSC entry is exported over 1001 only if its ticks equal the host's own duration for that
    // rate; export_frame_rate compares them exactly.
    set_choices(c, "ADBEVideoFPS", rates);
    set_choices(c, "ADBEVideoCodec", codecs);
    set_choices(c, "ComboboxQuality", qualities);

    Sdk_Param_Values chunks;
    memset(&chunks, 0, sizeof chunks);
    // Reads the current values first, because ChangeParam replaces the whole structure; without
    // this the chosen chunk count would be lost when the range is set.
    get_param(*instance, c.id, "SliderChunkCount", chunks);
    chunks.min_value = int_value(1);
    chunks.max_value = int_value(64);
    chunks.disabled = 0;
    chunks.hidden = 0;
    instance->param->ChangeParam(c.id, 0, "SliderChunkCount", &chunks);

    const Choice sample_rates[] = {
        {int_value(8000), L"8000 Hz"},   {int_value(16000), L"16000 Hz"}, {int_value(32000), L"32000 Hz"},
        {int_value(44100), L"44100 Hz"}, {int_value(48000), L"48000 Hz"}, {int_value(88200), L"88200 Hz"},
        {int_value(96000), L"96000 Hz"},
    };
    // audio_format decodes these keys. 1 has no case of its own there: 16 bits is what anything
    // other than 2, 3 or 4 gives.
    const Choice sample_sizes[] = {
        {int_value(1), L"16 bits"}, {int_value(2), L"24 bits"}, {int_value(3), L"32 bits"},
        {int_value(4), L"32 bits float"},
    };
    // audio_format treats every key other than 0 and 2 as stereo.
    const Choice channels[] = {{int_value(0), L"Mono"}, {int_value(1), L"Stereo"}, {int_value(2), L"5.1"}};
    // Matters for 5.1 alone. The first order is the one the planes arrive in; the other two make
    // run rearrange the samples.
    const Choice orders[] = {
        {int_value(0), L"L, R, C, Lfe, Ls, Rs"},
        {int_value(1), L"L, R, Ls, Rs, C, Lfe"},
        {int_value(2), L"L, C, R, Ls, Rs, Lfe"},
    };
    set_name(c, "ADBEBasicAudioGroup", L"Audio settings");
    set_name(c, "AudioSampleRate", L"Sample rate");
    set_choices(c, "AudioSampleRate", sample_rates);
    set_name(c, "AudioQUANTIF", L"Quantification");
    set_choices(c, "AudioQUANTIF", sample_sizes);
    set_name(c, "AudioChannels", L"Channels");
    set_choices(c, "AudioChannels", channels);
    set_name(c, "AudioOrders", L"Channels order");
    set_choices(c, "AudioOrders", orders);
    return Sdk_Result_Ok;
}
