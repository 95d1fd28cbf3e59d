// Helpers of the encoder tests: blocks built from pixel lists, kernel records
// of the portable kernels, byte formatting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_slots.h"

struct Bgra {
    uint8_t b, g, r, a;
};

// A 4x4 BGRA block, rows of 16 bytes.
struct Test_Block {
    alignas(16) uint8_t bytes[64];
    const uint8_t* planes[4] = {bytes, nullptr, nullptr, nullptr};
    int64_t strides[4] = {16, 0, 0, 0};

    explicit Test_Block(const std::vector<Bgra>& pixels) {
        for (int i = 0; i < 16; ++i) {
            const Bgra p = pixels.size() == 1 ? pixels[0] : pixels[size_t(i)];
            bytes[4 * i + 0] = p.b;
            bytes[4 * i + 1] = p.g;
            bytes[4 * i + 2] = p.r;
            bytes[4 * i + 3] = p.a;
        }
    }
};

// 16 pixels of one colour, their alpha cycling through `alpha`.
inline std::vector<Bgra> pixels_with_alpha(Bgra colour, const std::vector<uint8_t>& alpha) {
    std::vector<Bgra> pixels(16, colour);
    for (size_t i = 0; i < 16; ++i) pixels[i].a = alpha[i % alpha.size()];
    return pixels;
}

// A known block given by its alpha values, and its expected encoding.
struct Alpha_Case {
    std::vector<uint8_t> alpha;
    const char* bytes;
};

inline std::string hex_bytes(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

// Deterministic pseudo-random numbers for the tests.
struct Test_Random {
    uint64_t state;
    explicit Test_Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};
