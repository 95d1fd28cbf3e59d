// Uncompressed images for inspecting and testing pictures: float, 16-bit and
// 8-bit samples, interleaved, rows top-down.
//
// Errors are thrown as plain character strings (catch `const char*`), except
// the 8-bit pixel index, which throws std::runtime_error; so does every 8-bit
// operation that locates a pixel through it.
#pragma once

#include <cstdint>

// Channel order of a pixel. Unknown and RGBA carry no channel count: the
// operations that derive one from the type refuse them.
enum class Pixel_Type : uint32_t {
    Unknown = 0,
    Y = 1,
    BGR = 2,
    RGB = 3,
    ABGR = 4,
    ARGB = 5,
    BGRA = 6,
    RGBA = 7,
};

// Pixel (x, y) starts at sample (y * width + x) * channels. The record owns
// its samples; release it with the free function of its kind.
template <class Sample>
struct Image_Data {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 0;
    Sample* samples = nullptr;
    Pixel_Type pixel_type = Pixel_Type::Unknown;
};

using Image_Data_Float = Image_Data<float>;
// A 16-bit image always records Pixel_Type::Unknown; the type it is made from
// fixes only its channel count.
using Image_Data_16b = Image_Data<uint16_t>;
using Image_Data_8b = Image_Data<uint8_t>;

// Thrown when width x height x channels does not fit the 32-bit sample count.
inline constexpr const char* image_too_large_message =
    "Image trop grande : le nombre d'echantillons depasse 32 bits";
// Thrown by the operations that index an image by its channel count and read
// or write it by its pixel type when the two disagree.
inline constexpr const char* channel_count_mismatch_message =
    "Nombre de canaux incoherent avec le type de pixel";

// Y 1; BGR, RGB 3; ABGR, ARGB, BGRA 4; anything else throws "Invalide type".
uint8_t get_pixel_type_channel_count(Pixel_Type type);
// "Unknown" ... "RGBA"; a value above 7 throws "Invalid pixel type".
const char* get_pixel_type_name(Pixel_Type type);

// Creation by pixel type stores width, height (and the type, except for
// 16-bit images) before it validates the type and the size, so a refused
// creation leaves those set and no array.
void init_image_data_float(Image_Data_Float* image, uint32_t width, uint32_t height, Pixel_Type type);
void init_image_data_16b(Image_Data_16b* image, uint32_t width, uint32_t height, Pixel_Type type);
void init_image_data_8b(Image_Data_8b* image, uint32_t width, uint32_t height, Pixel_Type type);
// Creation by channel count: type Unknown.
void init_image_data_float_channels(Image_Data_Float* image, uint32_t width, uint32_t height, uint8_t channels);
void init_image_data_8b_channels(Image_Data_8b* image, uint32_t width, uint32_t height, uint8_t channels);

// Test gradient: red x / width, green y / height, blue 0, alpha 1, for Y, RGB,
// ARGB and BGRA. BGR and ABGR throw "Invalid channel type"; the float form
// then leaves its allocated array in the record for the caller to release.
void init_image_data_float_gradient(Image_Data_Float* image, uint32_t width, uint32_t height, Pixel_Type type);
void init_image_data_16b_gradient(Image_Data_16b* image, uint32_t width, uint32_t height, Pixel_Type type);
void init_image_data_8b_gradient(Image_Data_8b* image, uint32_t width, uint32_t height, Pixel_Type type);

// Samples above 1 saturate, below 0 (and not-a-number) give 0, the rest are
// scaled and truncated: 0.5 gives 127 and 32767.
void convert_image_data_float_to_16b(Image_Data_16b* dst, const Image_Data_Float* src);
void convert_image_data_float_to_8b(Image_Data_8b* dst, const Image_Data_Float* src);

uint32_t get_image_data_float_sample_count(const Image_Data_Float* image);
uint32_t get_image_data_16b_sample_count(const Image_Data_16b* image);
uint32_t get_image_data_8b_sample_count(const Image_Data_8b* image);

// Offset of pixel (x, y)'s first sample; a coordinate outside the image prints
// a line and throws "invalide x coord" / "invalid y coord".
uint32_t get_image_data_float_index(const Image_Data_Float* image, uint32_t x, uint32_t y);
uint32_t get_image_data_16b_index(const Image_Data_16b* image, uint32_t x, uint32_t y);
uint32_t get_image_data_8b_index(const Image_Data_8b* image, uint32_t x, uint32_t y);

void get_image_data_float_rgb(const Image_Data_Float* image, uint32_t x, uint32_t y,
                              float* red, float* green, float* blue);
// Returns red as well.
uint8_t get_image_data_8b_rgb(const Image_Data_8b* image, uint32_t x, uint32_t y,
                              uint8_t* red, uint8_t* green, uint8_t* blue);

// The destination becomes a one-channel Y image of the chosen channel.
void extract_image_data_float_channel(const Image_Data_Float* src, Image_Data_Float* dst, uint8_t channel);
void extract_image_data_8b_channel(const Image_Data_8b* src, Image_Data_8b* dst, uint8_t channel);

// A header line, then the samples row by row, on standard output.
void print_image_data_float(const Image_Data_Float* image);
void print_image_data_16b(const Image_Data_16b* image);
void print_image_data_8b(const Image_Data_8b* image);

// Frees the samples and clears the pointer, so a second release does nothing.
void free_image_data_float(Image_Data_Float* image);
void free_image_data_16b(Image_Data_16b* image);
void free_image_data_8b(Image_Data_8b* image);
