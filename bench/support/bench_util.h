// Small helpers shared by the benchmarks: timing, argument parsing and the
// raw BGRA test images.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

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

struct Image {
    std::string name;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;  // rows top-down
};

inline Image load_image(const std::string& file_name) {
    Image image;
    const std::string stem = std::filesystem::path(file_name).stem().string();
    const auto cut = stem.rfind('_');
    image.name = stem.substr(0, cut);
    if (std::sscanf(stem.c_str() + cut + 1, "%ux%u", &image.width, &image.height) != 2)
        throw std::runtime_error("image name without size: " + file_name);
    image.bgra.resize(size_t(image.width) * image.height * 4);
    std::ifstream in(std::string(ORVEL_TEST_IMAGES_DIR) + "/" + file_name, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.bgra.data()), std::streamsize(image.bgra.size()));
    if (!in) throw std::runtime_error("cannot read image " + file_name);
    return image;
}

inline std::vector<Image> load_images() {
    std::vector<Image> images;
    for (const char* f : {"astronaut_512x512.bgra", "coffee_600x400.bgra", "chelsea_451x300.bgra",
                          "logo_500x500.bgra", "logo_alpha_500x500.bgra"})
        images.push_back(load_image(f));
    return images;
}

// A width x height image tiled from source, rows top-down.
inline std::vector<uint8_t> tile(const Image& source, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(&out[(size_t(y) * width + x) * 4],
                        &source.bgra[(size_t(y % source.height) * source.width + x % source.width) * 4], 4);
    return out;
}

}  // namespace bench
