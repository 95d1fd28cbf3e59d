// The host's suites as the plug-in is handed them, and what their parts
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "export_sdk.h"
#include "unicode_text.h"

constexpr Sdk_Status kOk = 0;
constexpr Sdk_Status kFail = 1;

// The SPBasic suite of the standard parameters, from which the plug-in
// acquires every other suite (host_suites.cpp); null for the calls of a host
// made without it.
Sdk_SPBasic_Suite* host_sp_basic_suite();

// A text the plug-in hands over, up to its zero or limit units.
inline std::u16string text_of(const Sdk_Utf16* text, size_t limit = 4096) {
    return text ? std::u16string(text, utf16_length(text, limit)) : std::u16string();
}
