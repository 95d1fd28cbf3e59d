// Uncompressed true-colour TGA files from 8-bit images.
#pragma once

#include <string>

#include "image_data.h"

// Writes `image` at `path` as an 18-byte header (image type 2, origin at the
// bottom left) and the pixels from the last row up, as blue, green, red and,
// for 4 channels, alpha; 1- and 3-channel images give 24 bits per pixel.
// Throws std::runtime_error: "TGA write support with 3 ou 4 channels only"
// (the file keeps 16 header bytes), "Image data mode invalid for tga save"
// (18 bytes), a channel count that disagrees with the pixel type, a path that
// cannot be opened and a failed write.
void write_tga(const Image_Data_8b* image, const std::string& path);
