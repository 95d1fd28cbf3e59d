// Shared helpers of the exporter tests: a quiet stand-in host and readers of
// its parameter store.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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

// A file name of the running test's own, so that tests run side by side
// (ctest -j) never write the same file.
inline std::string test_path(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    // The process id keeps apart test runs of several build trees on one machine.
    return ::testing::TempDir() + "orvel_" + std::to_string(getpid()) + "_" + name + "_" + suffix;
}
