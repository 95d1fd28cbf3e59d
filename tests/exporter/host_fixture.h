// Shared helpers of the exporter tests: a quiet stand-in host and readers of
// its parameter store.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_folder.h"
#include "stand_in_host.h"
#include "unicode_text.h"

inline Host_Config quiet_config() {
    Host_Config config;
    config.show_progress = false;
    return config;
}

inline Sdk_Param_Value int_param(int32_t v) {
    Sdk_Param_Value value{};
    value.int_value = v;
    return value;
}

inline Sdk_Param_Value ticks_param(int64_t v) {
    Sdk_Param_Value value{};
    value.ticks_value = v;
    return value;
}

inline const Host_Param& param(Stand_In_Host& host, const std::string& identifier) {
    const Host_Param* p = host.params().find(identifier);
    if (!p) throw std::runtime_error("no parameter " + identifier);
    return *p;
}

inline std::string utf8(const std::u16string& text) { return to_utf8(text); }
inline std::string utf8(const Sdk_Utf16* text) {
    std::u16string s;
    while (*text) s.push_back(*text++);
    return to_utf8(s);
}

// A path in the running test's own folder, so that tests run side by side
// (ctest -j) never write the same file and leave none behind.
inline std::string test_path(const std::string& suffix) { return scratch_path(suffix); }
