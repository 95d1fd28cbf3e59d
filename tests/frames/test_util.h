// Helpers shared by the frame library tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

// The message of the std::exception that f throws, or "<no exception>".
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// Standard output written while f runs, with the message it throws.
template <class F>
std::pair<std::string, std::string> output_and_message_of(F&& f) {
    testing::internal::CaptureStdout();
    std::string message = message_of(f);
    std::fflush(stdout);
    return {testing::internal::GetCapturedStdout(), message};
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t s = seed * 2654435761u + 1;
    for (auto& b : v) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = uint8_t(s >> 24);
    }
    return v;
}

// Texture-like bytes: the BGRA bytes of a test photograph, tiled, starting at
// a given byte, so that snappy sees image-like redundancy.
std::vector<uint8_t> image_bytes(size_t n, size_t start = 0);
