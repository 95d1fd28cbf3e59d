// How the host's messages count things.
#pragma once

#include <cstdint>
#include <string>

// "1 sample", "3 samples": n and word, in the plural unless n is 1.
inline std::string counted(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}
