// Small helpers shared by the benchmarks: timing, argument parsing and the
// raw BGRA test images.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_images.h"

namespace bench {

inline bool quick_mode(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) return true;
    return false;
}

// Seconds per run of f, the best of several runs lasting at least min_seconds.
template <class F>
double best_seconds(F&& f, double min_seconds = 0.3, int min_runs = 3) {
    using clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    for (int runs = 0; runs < min_runs || total < min_seconds; ++runs) {
        const auto t0 = clock::now();
        f();
        const double s = std::chrono::duration<double>(clock::now() - t0).count();
        best = s < best ? s : best;
        total += s;
    }
    return best;
}

using Image = Test_Image;

// One test image by its file name, e.g. "coffee_600x400.bgra".
inline const Image& load_image(const std::string& file_name) {
    const std::string stem = std::filesystem::path(file_name).stem().string();
    return test_image(stem.substr(0, stem.rfind('_')));
}

// The photographs first, then the logo and the logo with alpha.
inline std::vector<Image> load_images() {
    std::vector<Image> images;
    for (const char* name : {"astronaut", "coffee", "chelsea", "logo", "logo_alpha"})
        images.push_back(test_image(name));
    return images;
}

// A width x height image tiled from source, rows top-down.
inline std::vector<uint8_t> tile(const Image& source, uint32_t width, uint32_t height) {
    return tile_image(source, width, height);
}

}  // namespace bench
