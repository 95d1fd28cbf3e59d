// Our own declarations of the video-editing host's exporter interface: the
// records handed to the exporter's entry with each selector, the result codes,
// the parameter kinds, SPBasic and the host suites as tables of C function
// pointers. Both the plug-in and the stand-in host (platform/host) build
// against this header, so the layout only has to agree with itself; slots the
// exporter never calls are still declared so that every function keeps its
// position in its table.
#pragma once

#include <cstdint>

extern "C" {

// ---------------------------------------------------------------- basics

typedef int32_t Sdk_Status;      // 0 = success for every suite function
typedef uint32_t Sdk_Exporter_Id;
typedef int64_t Sdk_Ticks;       // host time unit; GetTicksPerSecond per second
typedef char16_t Sdk_Utf16;      // UTF-16 in the host's byte order
typedef struct Sdk_PPix_Opaque* Sdk_PPix_Handle;

enum { SDK_TEXT_UNITS = 256, SDK_IDENTIFIER_BYTES = 256, SDK_PATH_UNITS = 260 };

// Selectors of the entry, by value.
enum Sdk_Selector : int32_t {
    Sdk_Sel_Startup = 0,
    Sdk_Sel_Shutdown = 1,
    Sdk_Sel_Begin_Instance = 2,
    Sdk_Sel_Generate_Default_Params = 3,
    Sdk_Sel_Post_Process_Params = 4,
    Sdk_Sel_Validate_Param_Changed = 5,
    Sdk_Sel_Get_Param_Summary = 6,
    Sdk_Sel_Param_Button = 7,
    Sdk_Sel_End_Instance = 8,
    Sdk_Sel_Export = 9,
    Sdk_Sel_Query_File_Extension = 10,
    Sdk_Sel_Query_Audio_Formats = 11,
    Sdk_Sel_Query_Export_File_List = 12,
    Sdk_Sel_Query_Output_Settings = 13,
    Sdk_Sel_Validate_Output_Settings = 14,
};

// Results of the entry.
enum Sdk_Result : int32_t {
    Sdk_Result_Ok = 0,
    Sdk_Result_Internal_Error = 3,
    Sdk_Result_Memory_Error = 7,
    Sdk_Result_Frame_Failed = 99,   // returned by the frame-completion callback
    Sdk_Result_Unsupported = -100,
};

// ---------------------------------------------------------------- parameters

enum Sdk_Param_Type : int32_t {
    Sdk_Param_Bool = 1,
    Sdk_Param_Int = 2,
    Sdk_Param_Float = 3,
    Sdk_Param_Ticks_Per_Frame = 4,
    Sdk_Param_Ticks = 5,
    Sdk_Param_String = 6,
    Sdk_Param_Button = 7,
    Sdk_Param_Path = 8,
    Sdk_Param_Point = 9,
    Sdk_Param_Guid = 10,
    Sdk_Param_Ratio = 11,
};

enum Sdk_Param_Flags : int32_t {
    Sdk_Param_Flag_None = 0,
    Sdk_Param_Flag_Slider = 1,
    Sdk_Param_Flag_Multiline = 2,
};

struct Sdk_Ratio {
    int32_t numerator;
    int32_t denominator;
};

// One value of a parameter; which member counts follows from the type.
union Sdk_Param_Value {
    int32_t int_value;      // bool and int
    int64_t ticks_value;    // ticks per frame
    double float_value;
    Sdk_Ratio ratio_value;
};

struct Sdk_Param_Values {
    Sdk_Param_Value min_value;
    Sdk_Param_Value max_value;
    Sdk_Param_Value value;
    int32_t disabled;
    int32_t hidden;
    Sdk_Utf16 string_value[SDK_TEXT_UNITS];
};

struct Sdk_New_Param {
    char identifier[SDK_IDENTIFIER_BYTES];
    int32_t type;       // Sdk_Param_Type
    int32_t flags;      // Sdk_Param_Flags
    Sdk_Param_Values values;
};

// The host's top parameter group, parent of the exporter's tab groups.
#define SDK_TOP_PARAM_GROUP "ADBETopParamGroup"

// ---------------------------------------------------------------- selector records

struct Sdk_SPBasic_Suite;

// Passed with every call of the entry.
struct Sdk_Standard_Params {
    int32_t interface_version;
    Sdk_SPBasic_Suite* (*get_sp_basic_suite)();
};

// Selector 0.
struct Sdk_Startup_Record {
    uint32_t file_type;                       // four-character code
    Sdk_Utf16 display_name[SDK_TEXT_UNITS];
    Sdk_Utf16 default_extension[SDK_TEXT_UNITS];
    uint32_t class_id;                        // four-character code
    int32_t export_request_index;
    int32_t wants_no_progress_bar;
    int32_t hide_in_interface;
    int32_t does_not_support_audio_only;
    int32_t can_export_video;
    int32_t can_export_audio;
    int32_t single_frame_only;
    int32_t interface_version;
    int32_t is_cacheable;
    int32_t can_conform_to_match_params;
    int32_t reserved[4];
};

// Selectors 2 and 8.
struct Sdk_Instance_Record {
    Sdk_Exporter_Id exporter_id;
    uint32_t file_type;
    void* private_data;
};

// Selectors 3 and 4.
struct Sdk_Generate_Params_Record {
    Sdk_Exporter_Id exporter_id;
    void* private_data;
};

// Selector 5.
struct Sdk_Param_Changed_Record {
    Sdk_Exporter_Id exporter_id;
    void* private_data;
    int32_t multi_group_index;
    char changed_identifier[SDK_IDENTIFIER_BYTES];
};

// Selector 6.
struct Sdk_Summary_Record {
    Sdk_Exporter_Id exporter_id;
    void* private_data;
    int32_t export_audio;
    int32_t export_video;
    Sdk_Utf16 video_summary[SDK_TEXT_UNITS];
    Sdk_Utf16 audio_summary[SDK_TEXT_UNITS];
    Sdk_Utf16 bitrate_summary[SDK_TEXT_UNITS];
};

// Selector 9.
struct Sdk_Export_Record {
    Sdk_Exporter_Id exporter_id;
    void* private_data;
    uint32_t file_type;
    int32_t export_audio;
    int32_t export_video;
    Sdk_Ticks start_time;
    Sdk_Ticks end_time;
    uint32_t file_object;
    int32_t reserved;
};

// Selector 10.
struct Sdk_File_Extension_Record {
    Sdk_Exporter_Id exporter_id;
    void* private_data;
    uint32_t file_type;
    Sdk_Utf16 extension[SDK_TEXT_UNITS];
};

// Selector 13.
struct Sdk_Output_Settings_Record {
    Sdk_Exporter_Id exporter_id;
    void* private_data;
    uint32_t file_type;
    int32_t export_video;
    int32_t export_audio;
    int32_t output_width;
    int32_t output_height;
    Sdk_Ticks output_frame_rate;        // ticks per frame
    int32_t output_aspect_numerator;
    int32_t output_aspect_denominator;
    int32_t output_field_type;
    float output_audio_sample_rate;
    int32_t output_audio_sample_type;
    int32_t output_audio_channel_type;
    int32_t bitrate_kbps;
};

// Selector 14.
struct Sdk_Validate_Output_Record {
    Sdk_Exporter_Id exporter_id;
    void* private_data;
};

// The entry every exporter exports under its plain name.
typedef int32_t (*Sdk_Export_Entry)(int32_t selector, Sdk_Standard_Params* standard_params,
                                    void* record1, void* record2);
#define SDK_EXPORT_ENTRY_NAME "xSDKExport"

// ---------------------------------------------------------------- render loop

// Host pixel formats, four-character codes whose bytes read so in memory.
enum : uint32_t {
    Sdk_Pixel_BGRA_8u_Premultiplied = 0x70726762,  // "bgrp"
    Sdk_Pixel_BGRA_8u_Straight = 0x61726762,       // "bgra"
};

#pragma pack(push, 1)
// Parameters of DoMultiPassExportLoop (wire format, 36 bytes, little-endian).
struct Sdk_Render_Loop_Params {
    int32_t record_size;     // 36
    int32_t version;         // 1
    uint32_t pixel_format;
    Sdk_Ticks start_time;
    Sdk_Ticks end_time;
    int32_t reserved1;
    int32_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(Sdk_Render_Loop_Params) == 36, "render loop record is 36 bytes");

// Called once per rendered frame; 0 = frame taken.
typedef int32_t (*Sdk_Frame_Completion)(uint32_t pass, uint32_t frame_number, uint32_t repeat_count,
                                        Sdk_PPix_Handle frame, void* context);

struct Sdk_Rect {
    int32_t left, top, right, bottom;
};

// ---------------------------------------------------------------- suites

typedef void (*Sdk_Unused_Slot)();

struct Sdk_SPBasic_Suite {
    Sdk_Status (*AcquireSuite)(const char* name, int32_t version, const void** suite);  // 0
    Sdk_Status (*ReleaseSuite)(const char* name, int32_t version);                      // 1
};

#define SDK_MEMORY_SUITE "Premiere Memory Manager Suite"
struct Sdk_Memory_Suite {  // version 4
    Sdk_Unused_Slot unused0, unused1, unused2, unused3, unused4;
    void* (*allocate_block)(uint32_t bytes);           // 5: null when exhausted
    void* (*allocate_cleared_block)(uint32_t bytes);   // 6: null when exhausted
    Sdk_Unused_Slot unused7, unused8, unused9, unused10;
    void (*free_block)(void* block);                   // 11
};

#define SDK_EXPORT_PARAM_SUITE "MediaCore Export Param Suite"
struct Sdk_Export_Param_Suite {  // version 5
    Sdk_Status (*SetParamsVersion)(Sdk_Exporter_Id, int32_t version);                        // 0
    Sdk_Unused_Slot unused1;
    Sdk_Status (*AddMultiGroup)(Sdk_Exporter_Id, int32_t* out_index);                        // 2
    Sdk_Status (*AddParam)(Sdk_Exporter_Id, int32_t index, const char* group,
                           const Sdk_New_Param* param);                                       // 3
    Sdk_Status (*AddParamGroup)(Sdk_Exporter_Id, int32_t index, const char* parent,
                                const char* identifier, const Sdk_Utf16* name, int32_t hidden,
                                int32_t collapsed, int32_t checkbox);                         // 4
    Sdk_Status (*ChangeParam)(Sdk_Exporter_Id, int32_t index, const char* identifier,
                              const Sdk_Param_Values* values);                                // 5
    Sdk_Status (*GetParamValue)(Sdk_Exporter_Id, int32_t index, const char* identifier,
                                Sdk_Param_Values* values);                                    // 6
    Sdk_Unused_Slot unused7, unused8;
    Sdk_Status (*SetParamName)(Sdk_Exporter_Id, int32_t index, const char* identifier,
                               const Sdk_Utf16* name);                                        // 9
    Sdk_Status (*AddConstrainedValuePair)(Sdk_Exporter_Id, int32_t index, const char* identifier,
                                          const Sdk_Param_Value* value,
                                          const Sdk_Utf16* label);                            // 10
    Sdk_Status (*ClearConstrainedValues)(Sdk_Exporter_Id, int32_t index,
                                         const char* identifier);                             // 11
    Sdk_Unused_Slot unused12, unused13, unused14, unused15, unused16, unused17, unused18;
    Sdk_Status (*SetParamDescription)(Sdk_Exporter_Id, int32_t index, const char* identifier,
                                      const Sdk_Utf16* description);                          // 19
};

#define SDK_EXPORT_PROGRESS_SUITE "MediaCore Export Progress Suite"
struct Sdk_Export_Progress_Suite {  // version 2
    Sdk_Status (*SetProgressString)(Sdk_Exporter_Id, const Sdk_Utf16* text);  // 0
    Sdk_Status (*UpdateProgressPercent)(Sdk_Exporter_Id, float fraction);     // 1
};

#define SDK_EXPORT_FILE_SUITE "MediaCore Export File Suite"
struct Sdk_Export_File_Suite {  // version 2
    Sdk_Unused_Slot unused0, unused1, unused2, unused3;
    // in: room in units; out: units written, the terminating zero included
    Sdk_Status (*GetPlatformPath)(uint32_t file_object, int32_t* length, Sdk_Utf16* path);  // 4
};

enum Sdk_Source_Info_Key : int32_t {
    Sdk_Source_Width = 0,
    Sdk_Source_Height = 1,
    Sdk_Source_Frame_Duration = 2,
    Sdk_Source_Pixel_Aspect_Numerator = 5,
    Sdk_Source_Pixel_Aspect_Denominator = 6,
    Sdk_Source_Start_Timecode = 19,
};

enum Sdk_Source_Info_Type : int32_t {
    Sdk_Info_Int = 0,
    Sdk_Info_Ticks = 1,
    Sdk_Info_Memory = 2,
};

// A typed answer of GetExportSourceInfo. A memory answer is a Memory Manager
// block that the caller frees.
struct Sdk_Source_Info_Value {
    int32_t type;  // Sdk_Source_Info_Type
    union {
        int32_t int_value;
        int64_t ticks_value;
        void* memory_value;
    };
};

// Contents of the start-timecode block (key 19).
struct Sdk_Start_Timecode {
    int64_t start_time;       // ticks
    int64_t frame_duration;   // ticks
};

#define SDK_EXPORT_INFO_SUITE "MediaCore Export Info Suite"
struct Sdk_Export_Info_Suite {  // version 1
    Sdk_Status (*GetExportSourceInfo)(Sdk_Exporter_Id, int32_t key, Sdk_Source_Info_Value* value);  // 0
};

#define SDK_PPIX_SUITE "Premiere PPix Suite"
enum { Sdk_PPix_Read = 0, Sdk_PPix_Write = 1 };
struct Sdk_PPix_Suite {  // version 1
    Sdk_Unused_Slot unused0;
    Sdk_Status (*GetPixels)(Sdk_PPix_Handle, int32_t mode, char** pixels);  // 1
    Sdk_Status (*GetBounds)(Sdk_PPix_Handle, Sdk_Rect* bounds);            // 2
    Sdk_Status (*GetRowBytes)(Sdk_PPix_Handle, int32_t* row_bytes);        // 3
};

#define SDK_TIME_SUITE "Premiere Time Suite"
enum Sdk_Video_Rate_Code : int32_t {
    Sdk_Rate_24000_1001 = 1,
    Sdk_Rate_30000_1001 = 4,
    Sdk_Rate_60000_1001 = 7,
};
struct Sdk_Time_Suite {  // version 1
    Sdk_Status (*GetTicksPerSecond)(Sdk_Ticks* ticks);                                // 0
    Sdk_Status (*GetTicksPerVideoFrame)(int32_t rate_code, Sdk_Ticks* ticks);        // 1
    Sdk_Status (*GetTicksPerAudioSample)(float sample_rate, Sdk_Ticks* ticks);       // 2
};

#define SDK_SEQUENCE_AUDIO_SUITE "MediaCore Sequence Audio Suite"
enum Sdk_Audio_Channel_Type : int32_t {
    Sdk_Channels_Mono = 1,
    Sdk_Channels_Stereo = 2,
    Sdk_Channels_51 = 3,
};
enum { Sdk_Audio_Sample_Float32 = 6 };
struct Sdk_Sequence_Audio_Suite {  // version 1
    Sdk_Status (*MakeAudioRenderer)(Sdk_Exporter_Id, Sdk_Ticks start_time, int32_t channel_type,
                                    int32_t sample_type, float sample_rate,
                                    uint32_t* renderer_id);                                      // 0
    Sdk_Status (*ReleaseAudioRenderer)(Sdk_Exporter_Id, uint32_t renderer_id);                  // 1
    Sdk_Status (*GetAudio)(uint32_t renderer_id, uint32_t frame_count, float** planes,
                           int32_t reserved);                                                    // 2
    Sdk_Unused_Slot unused3;
    Sdk_Status (*GetMaxBlip)(uint32_t renderer_id, Sdk_Ticks frame_ticks, int32_t* max_frames);  // 4
};

#define SDK_AUDIO_SUITE "Premiere Audio Suite"
// Each converter interleaves frame_count frames of the float planes into
// packed little-endian integers of its size.
struct Sdk_Audio_Suite {  // version 1
    Sdk_Unused_Slot unused0;
    Sdk_Status (*ConvertAndInterleaveTo16BitInteger)(float** planes, void* destination,
                                                     uint32_t channels, uint32_t frame_count);  // 1
    Sdk_Status (*ConvertAndInterleaveTo24BitInteger)(float** planes, void* destination,
                                                     uint32_t channels, uint32_t frame_count);  // 2
    Sdk_Status (*ConvertAndInterleaveTo32BitInteger)(float** planes, void* destination,
                                                     uint32_t channels, uint32_t frame_count);  // 3
};

#define SDK_EXPORTER_UTILITY_SUITE "MediaCore Exporter Utility Suite"
struct Sdk_Exporter_Utility_Suite {  // version 1
    Sdk_Status (*DoMultiPassExportLoop)(Sdk_Exporter_Id, const Sdk_Render_Loop_Params* params,
                                        uint32_t pass_count, Sdk_Frame_Completion callback,
                                        void* context);  // 0
};

// Suites the exporter acquires and releases but never calls.
#define SDK_ERROR_SUITE "Premiere Error Suite"
#define SDK_CLIP_RENDER_SUITE "Premiere Clip Render Suite"
#define SDK_MARKER_SUITE "Marker Suite"
#define SDK_SEQUENCE_RENDER_SUITE "MediaCore Sequence Render Suite"
#define SDK_WINDOW_SUITE "Premiere Window Suite"
#define SDK_IMAGE_PROCESSING_SUITE "Premiere Image Processing Suite"

}  // extern "C"
