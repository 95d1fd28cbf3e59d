// Helpers of the tools tests: catching the two kinds of error the tools
// throw, capturing standard output, scratch files (scratch_path(), in the
// running test's folder).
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

#include "scratch_folder.h"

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

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
