// Selector dispatch, startup, the instance's suites and the small answers
// that need no parameter logic.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

#include "exporter_handlers.h"

namespace {

// Packs four characters with the first in the top byte, so 'M','O','V','_' gives 0x4D4F565F. Each
// one goes through uint8_t first, because a negative char would otherwise sign-extend and set the
// bits of the characters before it.
constexpr uint32_t four_cc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// Every suite after the Memory Manager, in the order of acquisition, which is
// also the order of release.
template <class Visit>
void for_each_suite(Exporter_Instance& instance, Visit&& visit) {
    // Name and version stand here once for both acquiring and releasing, so the two always agree.
    // The field is passed by reference and its pointer type differs from line to line, so a
    // visitor has to be generic. A suite added to the instance needs its line here, or its field
    // stays null.
    visit(SDK_EXPORT_PARAM_SUITE, 5, instance.param);
    visit(SDK_EXPORT_PROGRESS_SUITE, 2, instance.progress);
    visit(SDK_EXPORT_FILE_SUITE, 2, instance.file);
    visit(SDK_EXPORT_INFO_SUITE, 1, instance.info);
    visit(SDK_ERROR_SUITE, 3, instance.error);
    visit(SDK_CLIP_RENDER_SUITE, 3, instance.clip_render);
    visit(SDK_MARKER_SUITE, 3, instance.marker);
    visit(SDK_PPIX_SUITE, 1, instance.ppix);
    visit(SDK_SEQUENCE_AUDIO_SUITE, 1, instance.sequence_audio);
    visit(SDK_SEQUENCE_RENDER_SUITE, 4, instance.sequence_render);
    visit(SDK_TIME_SUITE, 1, instance.time);
    visit(SDK_WINDOW_SUITE, 1, instance.window);
    visit(SDK_AUDIO_SUITE, 1, instance.audio);
    visit(SDK_IMAGE_PROCESSING_SUITE, 2, instance.image_processing);
    visit(SDK_EXPORTER_UTILITY_SUITE, 1, instance.exporter_utility);
}

// Gives null both for missing parameters and for a missing getter; begin_instance answers that
// with a memory error, end_instance with Ok.
Sdk_SPBasic_Suite* sp_basic_of(Sdk_Standard_Params* standard_params) {
    return standard_params && standard_params->get_sp_basic_suite ? standard_params->get_sp_basic_suite() : nullptr;
}

}  // namespace

// The selector alone decides what record points to: the casts check nothing, so a case and its
// record type must change together. The handlers without standard_params either need no suite or
// find their suites through the record's private data.
int32_t exporter_dispatch(int32_t selector, Sdk_Standard_Params* standard_params, void* record) {
    switch (selector) {
    case Sdk_Sel_Startup:
        return exporter_startup(static_cast<Sdk_Startup_Record*>(record));
    case Sdk_Sel_Begin_Instance:
        return begin_instance(standard_params, static_cast<Sdk_Instance_Record*>(record));
    case Sdk_Sel_Generate_Default_Params:
        return generate_default_params(standard_params, static_cast<Sdk_Generate_Params_Record*>(record));
    case Sdk_Sel_Post_Process_Params:
        return post_process_params(standard_params, static_cast<Sdk_Generate_Params_Record*>(record));
    case Sdk_Sel_Validate_Param_Changed:
        return validate_param_changed(standard_params, static_cast<Sdk_Param_Changed_Record*>(record));
    case Sdk_Sel_Get_Param_Summary:
        return get_param_summary(standard_params, static_cast<Sdk_Summary_Record*>(record));
    case Sdk_Sel_End_Instance:
        return end_instance(standard_params, static_cast<Sdk_Instance_Record*>(record));
    case Sdk_Sel_Export:
        return export_movie(static_cast<Sdk_Export_Record*>(record));
    case Sdk_Sel_Query_File_Extension:
        return query_file_extension(static_cast<Sdk_File_Extension_Record*>(record));
    case Sdk_Sel_Query_Output_Settings:
        return query_output_settings(static_cast<Sdk_Output_Settings_Record*>(record));
    case Sdk_Sel_Validate_Output_Settings:
        return validate_output_settings();
    default:
        return Sdk_Result_Unsupported;
    }
}

int32_t exporter_startup(Sdk_Startup_Record* record) {
    record->file_type = four_cc('M', 'O', 'V', '_');
    copy_wide_to_utf16(L"Orvel Hap Encoder", record->display_name);
    copy_wide_to_utf16(L"mov", record->default_extension);
    record->class_id = four_cc('O', 'R', 'V', 'H');
    record->export_request_index = 0;
    record->wants_no_progress_bar = 0;
    record->hide_in_interface = 0;
    record->does_not_support_audio_only = 1;
    record->can_export_video = 1;
    record->can_export_audio = 1;
    record->interface_version = 7;
    record->can_conform_to_match_params = 1;
    return Sdk_Result_Ok;
}

// The memory suite comes first because the instance itself is allocated through it. If that
// allocation fails, the suite is given back here, since without an instance end_instance has
// nothing to release.
int32_t begin_instance(Sdk_Standard_Params* standard_params, Sdk_Instance_Record* record) {
    Sdk_SPBasic_Suite* sp_basic = sp_basic_of(standard_params);
    if (!sp_basic) return Sdk_Result_Memory_Error;
    const void* memory = nullptr;
    if (sp_basic->AcquireSuite(SDK_MEMORY_SUITE, 4, &memory) != 0 || !memory) return Sdk_Result_Memory_Error;
    auto* memory_suite = static_cast<const Sdk_Memory_Suite*>(memory);
    auto* instance = static_cast<Exporter_Instance*>(memory_suite->allocate_block(sizeof(Exporter_Instance)));
    if (!instance) {
        record->private_data = nullptr;
        sp_basic->ReleaseSuite(SDK_MEMORY_SUITE, 4);
        return Sdk_Result_Memory_Error;
    }
    // The block arrives as raw memory and no constructor runs. The instance holds nothing but
    // pointers, so zero bytes make every suite field null until the loop below fills it.
    memset(instance, 0, sizeof *instance);
    instance->sp_basic = sp_basic;
    instance->memory = memory_suite;
    // A suite that cannot be acquired does not fail the instance; only the memory suite is
    // required.
    for_each_suite(*instance, [&](const char* name, int32_t version, auto& field) {
        const void* suite = nullptr;
        // A suite the host lacks leaves its field null; each handler checks what it needs.
        if (sp_basic->AcquireSuite(name, version, &suite) != 0) suite = nullptr;
        // decltype(field) is a reference to the field's pointer type; with the reference removed
        // it is the type the untyped suite pointer has to be cast to.
        field = static_cast<std::remove_reference_t<decltype(field)>>(suite);
    });
    record->private_data = instance;
    return Sdk_Result_Ok;
}

// Undoes begin_instance: the suites that were acquired, then the instance's block, then the memory
// suite. Without an instance there is nothing to undo and the answer is Ok. Each release
// overwrites status, so the value returned is that of the last release made.
int32_t end_instance(Sdk_Standard_Params* standard_params, Sdk_Instance_Record* record) {
    auto* instance = static_cast<Exporter_Instance*>(record->private_data);
    Sdk_SPBasic_Suite* sp_basic = sp_basic_of(standard_params);
    if (!instance || !sp_basic) return Sdk_Result_Ok;
    int32_t status = Sdk_Result_Ok;
    for_each_suite(*instance, [&](const char* name, int32_t version, auto& field) {
        // A null field was never acquired, so releasing it would unbalance the host's count for
        // that suite.
        if (field) status = sp_basic->ReleaseSuite(name, version);
    });
    // The suite pointer is copied out of the instance before the block is freed, because
    // instance->memory lies inside that block. The suite is released last since free_block is
    // called through it.
    if (const Sdk_Memory_Suite* memory = instance->memory) {
        memory->free_block(instance);
        status = sp_basic->ReleaseSuite(SDK_MEMORY_SUITE, 4);
    }
    return status;
}

int32_t query_file_extension(Sdk_File_Extension_Record* record) {
    copy_wide_to_utf16(L"mov", record->extension);
    return Sdk_Result_Ok;
}

// Calls through instance.param without a test, so the caller checks that suite first, as
// query_output_settings does.
Sdk_Status get_param(const Exporter_Instance& instance, Sdk_Exporter_Id id, const char* identifier,
                     Sdk_Param_Values& values, int32_t multi_group_index) {
    return instance.param->GetParamValue(id, multi_group_index, identifier, &values);
}

// An export without video, or an instance without the parameter suite, leaves the record's output
// fields as they came and still answers Ok.
int32_t query_output_settings(Sdk_Output_Settings_Record* record) {
    Exporter_Instance* instance = instance_of(record);
    if (record->export_video == 0 || !instance || !instance->param) return Sdk_Result_Ok;
    // The statuses of the four reads are not looked at; starting from zeroed values means that a
    // parameter the host does not fill in reaches the record as 0 rather than as stack contents.
    Sdk_Param_Values width{}, height{}, fps{}, aspect{};
    get_param(*instance, record->exporter_id, "ADBEVideoWidth", width);
    get_param(*instance, record->exporter_id, "ADBEVideoHeight", height);
    get_param(*instance, record->exporter_id, "ADBEVideoFPS", fps);
    get_param(*instance, record->exporter_id, "ADBEVideoAspect", aspect);
    // Each value is read through the member that fits its kind: integers for the size, ticks for
    // the frame rate, a ratio for the pixel aspect.
    record->output_width = width.value.int_value;
    record->output_height = height.value.int_value;
    record->output_frame_rate = fps.value.ticks_value;
    record->output_aspect_numerator = aspect.value.ratio_value.numerator;
    record->output_aspect_denominator = aspect.value.ratio_value.denominator;
    return Sdk_Result_Ok;
}

int32_t validate_output_settings() { return Sdk_Result_Ok; }

int32_t exporter_answer_four_first() { return 4; }
int32_t exporter_answer_four_second() { return 4; }
void exporter_do_nothing() {}
