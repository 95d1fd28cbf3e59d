/*
 * Streams an 8-bit image to disk through a file owner that turns open, write and close failures
 * into exceptions. The header goes out in two parts, with the channel count checked between them
 * and the pixel type after them, so a refused image leaves a partial file. Rows are then reordered
 * into one reused buffer and written one at a time.
 */
#include "tga_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Owns the open file; close() reports a failed final flush, the destructor
// only releases the handle on the way out of an error.
class Tga_File {
public:
    explicit Tga_File(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb"))
    {
        if (!file_)
            throw std::runtime_error("write_tga : impossible d'ouvrir le fichier " + path + " : " +
                                     std::strerror(errno));
    }
    ~Tga_File()
    {
        if (file_)
            std::fclose(file_);
    }
    Tga_File(const Tga_File&) = delete;
    Tga_File& operator=(const Tga_File&) = delete;

    void write(const uint8_t* bytes, size_t count)
    {
        if (count != 0 && std::fwrite(bytes, 1, count, file_) != count)
            fail();
    }
    void close()
    {
        // The member is cleared first, so that when a failed close throws, the destructor does not
        // close the same handle again.
        FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0)
            fail();
    }

private:
    [[noreturn]] void fail()
    {
        throw std::runtime_error("write_tga : erreur d'ecriture du fichier " + path_ + " : " + std::strerror(errno));
    }
    std::string path_;
    FILE* file_;
};

// Offsets of blue, green, red and alpha within a pixel's samples.
struct Tga_Order {
    uint8_t offset[4];
};

// Returns false for Unknown and RGBA. Y repeats its single sample for each colour; the fourth
// offset is read only for 32-bit output.
bool tga_order(Pixel_Type type, Tga_Order* order)
{
    switch (type) {
    case Pixel_Type::Y: *order = {{0, 0, 0, 0}}; return true;
    case Pixel_Type::BGR:
    case Pixel_Type::BGRA: *order = {{0, 1, 2, 3}}; return true;
    case Pixel_Type::RGB: *order = {{2, 1, 0, 0}}; return true;
    case Pixel_Type::ABGR: *order = {{1, 2, 3, 0}}; return true;
    case Pixel_Type::ARGB: *order = {{3, 2, 1, 0}}; return true;
    default: return false;
    }
}

}  // namespace

void write_tga(const Image_Data_8b* image, const std::string& path)
{
    Tga_File file(path);
    const uint16_t width = uint16_t(image->width);
    const uint16_t height = uint16_t(image->height);
    // Sizes are stored low byte first: a width of 640 becomes 128, 2. The last two header bytes
    // wait for the channel check.
    const uint8_t header[16] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
    file.write(header, sizeof header);

    uint8_t bits_per_pixel;
    if (image->channels == 1 || image->channels == 3)
        bits_per_pixel = 24;
    else if (image->channels == 4)
        bits_per_pixel = 32;
    else
        throw std::runtime_error("TGA write support with 3 ou 4 channels only");
    const uint8_t tail[2] = {bits_per_pixel, 0};
    file.write(tail, sizeof tail);

    Tga_Order order;
    if (!tga_order(image->pixel_type, &order))
        throw std::runtime_error("Image data mode invalid for tga save");
    // Keeps the offsets inside the pixel: a one-channel image marked RGB would otherwise read two
    // samples past its own.
    if (get_pixel_type_channel_count(image->pixel_type) != image->channels)
        throw std::runtime_error(channel_count_mismatch_message);

    const unsigned out_bytes = bits_per_pixel / 8;
    std::vector<uint8_t> row(size_t(width) * out_bytes);
    // Testing before decrementing lets the unsigned counter end at row 0: a height of 3 visits 2,
    // 1, 0, and a height of 0 visits nothing.
    for (uint32_t y = height; y-- > 0;) {
        uint8_t* out = row.data();
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = image->samples + get_image_data_8b_index(image, x, y);
            for (unsigned c = 0; c < out_bytes; ++c)
                *out++ = pixel[order.offset[c]];
        }
        file.write(row.data(), row.size());
    }
    // Closed explicitly because the destructor ignores the result of its own close.
    file.close();
}
