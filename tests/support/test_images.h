// The raw BGRA test images (tests/images) and small helpers around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Test_Image {
    std::string name;  // e.g. "astronaut"
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;  // rows top-down, 4 bytes per pixel
};

// Every image of tests/images, in name order.
const std::vector<Test_Image>& test_images();
// One image by its short name ("astronaut", "coffee", "chelsea", "logo", "logo_alpha").
const Test_Image& test_image(const std::string& name);
// The photographs (astronaut, coffee, chelsea), for mean quality figures.
std::vector<const Test_Image*> test_photographs();

// A width x height BGRA image tiled from the source image, rows top-down.
std::vector<uint8_t> tile_image(const Test_Image& source, uint32_t width, uint32_t height);

// A raw video cut from the photographs: frame i is photograph i % 3 tiled
// into width x height, its rows turned by 7 i so that every frame differs;
// rows top-down.
class Photo_Frames {
public:
    Photo_Frames(uint32_t width, uint32_t height);
    size_t frame_bytes() const { return line_ * height_; }
    void frame(uint32_t i, uint8_t* out) const;

private:
    uint32_t height_;
    size_t line_;
    std::vector<std::vector<uint8_t>> tiled_;
};
