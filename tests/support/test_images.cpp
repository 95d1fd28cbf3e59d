/*
 * Loads raw BGRA pictures from the test image directory and builds larger pictures and video
 * frames from them. The first call to test_images reads the directory into a static list, and the
 * lookups by name hand out references and pointers into that list. Photo_Frames tiles the
 * photographs once in its constructor, so making a frame is two copies out of a tiled picture.
 */
#include "test_images.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

std::vector<Test_Image> load_all() {
    std::vector<Test_Image> images;
    for (const auto& entry : std::filesystem::directory_iterator(ORVEL_TEST_IMAGES_DIR)) {
        if (entry.path().extension() != ".bgra") continue;
        const std::string stem = entry.path().stem().string();  // name_WxH
        // Cutting at the last underscore lets the name hold underscores: "logo_alpha_64x32" gives
        // "logo_alpha", 64 and 32.
        const auto cut = stem.rfind('_');
        Test_Image image;
        image.name = stem.substr(0, cut);
        if (std::sscanf(stem.c_str() + cut + 1, "%ux%u", &image.width, &image.height) != 2)
            throw std::runtime_error("test image without a size in its name: " + stem);
        std::ifstream in(entry.path(), std::ios::binary);
        image.bgra.resize(size_t(image.width) * image.height * 4);
        in.read(reinterpret_cast<char*>(image.bgra.data()), std::streamsize(image.bgra.size()));
        if (!in) throw std::runtime_error("short test image: " + entry.path().string());
        images.push_back(std::move(image));
    }
    // Directory iteration has no specified order, so sorting makes the list the same on each run.
    std::sort(images.begin(), images.end(),
              [](const Test_Image& a, const Test_Image& b) { return a.name < b.name; });
    return images;
}

}  // namespace

const std::vector<Test_Image>& test_images() {
    // Initialised once even when threads race here, and never changed after, so pointers into it
    // stay valid until static destruction.
    static const std::vector<Test_Image> images = load_all();
    return images;
}

const Test_Image& test_image(const std::string& name) {
    for (const auto& image : test_images())
        if (image.name == name) return image;
    throw std::runtime_error("no test image named " + name);
}

std::vector<const Test_Image*> test_photographs() {
    return {&test_image("astronaut"), &test_image("coffee"), &test_image("chelsea")};
}

std::vector<uint8_t> tile_image(const Test_Image& source, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &source.bgra[(size_t(y % source.height) * source.width + x % source.width) * 4];
            std::copy(p, p + 4, &out[(size_t(y) * width + x) * 4]);
        }
    return out;
}

Photo_Frames::Photo_Frames(uint32_t width, uint32_t height) : height_(height), line_(size_t(width) * 4) {
    for (const Test_Image* photo : test_photographs()) tiled_.push_back(tile_image(*photo, width, height));
}

void Photo_Frames::frame(uint32_t i, uint8_t* out) const {
    const std::vector<uint8_t>& t = tiled_[i % tiled_.size()];
    // The product is taken in 64 bits so a large i can't overflow it. With height 100, i = 20
    // turns by 140 % 100 = 40 rows: the output starts at row 40 and ends with rows 0 to 39.
    const size_t turn = size_t(7 * uint64_t(i) % height_) * line_;
    std::copy(t.begin() + ptrdiff_t(turn), t.end(), out);
    std::copy(t.begin(), t.begin() + ptrdiff_t(turn), out + (t.size() - turn));
}
