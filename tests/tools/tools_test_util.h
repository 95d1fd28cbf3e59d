// Helpers of the tools tests: catching the two kinds of error the tools
// throw, capturing standard output, scratch files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

// The text of a plain character-string exception, or a marker when the call
// threw nothing or something else.
template <class Call>
std::string thrown_text(Call call)
{
    try {
        call();
    } catch (const char* text) {
        return text;
    } catch (const std::exception& e) {
        return std::string("<exception object: ") + e.what() + ">";
    }
    return "<nothing thrown>";
}

// The message of a std::runtime_error, or a marker.
template <class Call>
std::string runtime_error_text(Call call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const char* text) {
        return std::string("<character string: ") + text + ">";
    }
    return "<nothing thrown>";
}

// Standard output written by the call.
template <class Call>
std::string captured_stdout(Call call)
{
    testing::internal::CaptureStdout();
    try {
        call();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// A path in the temporary folder, unique to this process and test.
inline std::string scratch_path(const std::string& name)
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : stem)
        if (c == '/')
            c = '_';
    return (std::filesystem::temp_directory_path() /
            ("orvel_" + std::to_string(getpid()) + "_" + stem + "_" + name))
        .string();
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
