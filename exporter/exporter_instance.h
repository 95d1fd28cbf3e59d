// The per-instance record of host suites, created by begin instance and found
// by every later selector through its record's private-data field, and the
// exporter's conversions of its texts into the host's UTF-16.
#pragma once

#include <cstddef>
#include <string>

#include "export_sdk.h"

struct Exporter_Instance {
    Sdk_SPBasic_Suite* sp_basic;
    const Sdk_Export_Param_Suite* param;
    const Sdk_Export_Progress_Suite* progress;
    const Sdk_Export_Info_Suite* info;
    const Sdk_Export_File_Suite* file;
    const void* error;
    const void* clip_render;
    const void* marker;
    const Sdk_PPix_Suite* ppix;
    const Sdk_Time_Suite* time;
    const Sdk_Memory_Suite* memory;
    const Sdk_Sequence_Audio_Suite* sequence_audio;
    const void* sequence_render;
    const void* window;
    const void* image_processing;
    const Sdk_Exporter_Utility_Suite* exporter_utility;
    const Sdk_Audio_Suite* audio;
};

// Converts a zero-terminated wide (UTF-32) text into the host's UTF-16 and
// terminates it; at most capacity - 1 units are written before the zero.
void copy_wide_to_utf16(const wchar_t* source, Sdk_Utf16* destination, size_t capacity = SDK_TEXT_UNITS);
// Copies at most capacity - 1 characters and always terminates.
void copy_c_string(char* destination, size_t capacity, const char* source);
// Appends so that destination holds at most capacity - 1 characters and its zero.
wchar_t* append_wide_string(wchar_t* destination, size_t capacity, const wchar_t* source);

// UTF-8 into zero-terminated UTF-16 of at most capacity units (the zero
// included); false, with nothing written, when the text is not UTF-8 or
// does not fit.
bool utf8_to_utf16(const char* text, Sdk_Utf16* destination, uint32_t capacity);
// Zero-terminated UTF-16 into UTF-8, unconvertible units as '?'.
std::string utf16_to_utf8_string(const Sdk_Utf16* source);
// The same for units stored little-endian whatever the host's order; prints
// the result ("Res buffer : ...") before returning it.
std::string utf16le_to_utf8_string(const char16_t* source);
