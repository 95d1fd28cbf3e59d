/*
 * Creates, converts, reads, prints and frees images with float, 16-bit or 8-bit samples. The
 * public functions are thin wrappers over templates shared by the three record types. Records are
 * created by pixel type or by bare channel count, and later steps rely on the channel count
 * agreeing with the type. Float images are the starting point: gradients are computed in float and
 * converted down to the integer formats. An image's sample array belongs to its record until the
 * matching free function is called.
 */
#include "image_data.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <type_traits>

namespace {

// Channels a pixel type names, RGBA included; 0 for Unknown and bad values.
// Used to refuse records whose channel count disagrees with their type.
uint8_t named_channel_count(Pixel_Type type)
{
    switch (type) {
    case Pixel_Type::Y: return 1;
    case Pixel_Type::BGR:
    case Pixel_Type::RGB: return 3;
    case Pixel_Type::ABGR:
    case Pixel_Type::ARGB:
    case Pixel_Type::BGRA:
    case Pixel_Type::RGBA: return 4;
    default: return 0;
    }
}

// Needed before samples are addressed by pixel type: reading red at s[3] of an ABGR pixel would
// leave the pixel if the record held fewer than 4 channels. An image made by channel count has
// type Unknown, which names 0 channels, so three channels are refused here.
template <class Image>
void require_matching_channels(const Image* image)
{
    if (image->channels != named_channel_count(image->pixel_type))
        throw channel_count_mismatch_message;
}

uint32_t checked_sample_count(uint32_t width, uint32_t height, uint32_t channels)
{
    const uint64_t count = uint64_t(width) * height * channels;
    if (count > UINT32_MAX)
        throw image_too_large_message;
    return uint32_t(count);
}

template <class Image>
uint32_t sample_count(const Image* image)
{
    return checked_sample_count(image->width, image->height, image->channels);
}

// The element type is taken from the record's own pointer, so one template serves all three
// formats. The count is computed before the channel field is set, so a refused size leaves that
// field as it was. The new samples are not initialised.
template <class Image>
void allocate_samples(Image* image, uint8_t channels)
{
    using Sample = std::remove_pointer_t<decltype(image->samples)>;
    const uint32_t count = checked_sample_count(image->width, image->height, channels);
    image->channels = channels;
    image->samples = new Sample[count];
}

// Width, height and the recorded type are stored before the checks, so a
// refused creation leaves them set and the record without an array.
template <class Image>
void create_by_type(Image* image, uint32_t width, uint32_t height, Pixel_Type recorded, Pixel_Type type)
{
    // Cleared before anything can throw, so that freeing the record after a failed creation is
    // harmless. An array the record already held is not released here.
    image->samples = nullptr;
    image->width = width;
    image->height = height;
    image->pixel_type = recorded;
    // The channel count comes from type, not from recorded, since the two differ for 16-bit
    // images. An unsupported type throws here, before any allocation.
    allocate_samples(image, get_pixel_type_channel_count(type));
}

template <class Image>
void create_by_channels(Image* image, uint32_t width, uint32_t height, uint8_t channels)
{
    image->samples = nullptr;
    image->width = width;
    image->height = height;
    // With no pixel type to go by, such an image can be indexed, printed or split into channels,
    // but the RGB readers and the float conversions refuse it.
    image->pixel_type = Pixel_Type::Unknown;
    allocate_samples(image, channels);
}

// The float index prints "invalide", the 8-bit index "invalid" and throws
// run-time errors: the two grew apart and callers match their texts.
template <class Image>
uint32_t float_or_16b_index(const Image* image, uint32_t x, uint32_t y)
{
    if (x >= image->width) {
        std::cout << "Index X invalide : " << x << std::endl;
        throw "invalide x coord";
    }
    if (y >= image->height) {
        std::cout << "Index Y invalide : " << y << std::endl;
        throw "invalid y coord";
    }
    // Gives the position of the pixel's first channel in the interleaved array: with width 10 and
    // 3 channels, pixel (2, 1) starts at (10 x 1 + 2) x 3 = 36.
    return uint32_t((uint64_t(image->width) * y + x) * image->channels);
}

template <class Dst, class Convert>
void convert_from_float(Dst* dst, const Image_Data_Float* src, Pixel_Type recorded, Convert convert)
{
    // Called only for its exception: Unknown and RGBA sources are turned away before the
    // destination is touched.
    get_pixel_type_channel_count(src->pixel_type);
    require_matching_channels(src);
    // The loop bound comes from the source while the destination is sized from the source's type;
    // the channel check above is what makes the two counts equal.
    const uint32_t count = sample_count(src);
    create_by_type(dst, src->width, src->height, recorded, src->pixel_type);
    for (uint32_t i = 0; i < count; ++i)
        dst->samples[i] = convert(src->samples[i]);
}

// Saturating scale to [0, full]; not-a-number gives 0 rather than an
// undefined conversion.
template <class Sample>
Sample scale_sample(float s, double full)
{
    // Values above 1, infinity included, saturate at full.
    if (s > 1.0f)
        return Sample(full);
    // Written as a negated comparison because each comparison with not-a-number is false, so it
    // lands here together with the negative values.
    if (!(s >= 0.0f))
        return 0;
    // The fraction is cut off, not rounded: 0.5 becomes 127 for a full scale of 255 and 32767 for
    // 65535.
    return Sample(double(s) * full);
}

template <class Image>
void extract_channel(const Image* src, Image* dst, uint8_t channel)
{
    if (channel >= src->channels)
        throw "Invalid channel number";
    // The plane is completed in a local record and handed over in one assignment, so a failed
    // allocation leaves dst unchanged. From then on dst owns the new array; one it held before is
    // not released.
    Image plane;
    create_by_type(&plane, src->width, src->height, Pixel_Type::Y, Pixel_Type::Y);
    // Cannot wrap, because create_by_type has just accepted the same product with one channel.
    const uint32_t pixels = plane.width * plane.height;
    for (uint32_t k = 0; k < pixels; ++k)
        plane.samples[k] = src->samples[size_t(k) * src->channels + channel];
    *dst = plane;
}

template <class Image, class Write_Sample>
void print_image(const Image* image, const char* title, Write_Sample write_sample)
{
    // The channel count is an 8-bit value, which the stream would print as a character without the
    // cast.
    std::cout << title << image->width << " x " << image->height << ". " << unsigned(image->channels)
              << " channels ; Type : ";
    std::cout << get_pixel_type_name(image->pixel_type) << "." << std::endl;
    const uint64_t row = uint64_t(image->width) * image->channels;
    const uint32_t count = sample_count(image);
    for (uint32_t i = 0; i < count; ++i) {
        // A line break precedes each row, the first included. If row is 0 then count is 0 too, so
        // the remainder is never taken with a zero divisor.
        if (i % row == 0)
            std::cout << std::endl;
        write_sample(image->samples[i]);
        std::cout << ' ';
    }
    std::cout << std::endl;
}

void write_padded_integer(unsigned value)
{
    char text[16];
    // Three digits is a minimum: 7 prints as 007, while a 16-bit 65535 keeps its five. Formatting
    // in a local buffer leaves the fill and width settings of std::cout alone.
    std::snprintf(text, sizeof text, "%03u", value);
    std::cout << text;
}

template <class Image>
void free_image(Image* image)
{
    // Deleting a null pointer does nothing, so a record can be freed again or after a failed
    // creation. The size and type fields keep their values.
    delete[] image->samples;
    image->samples = nullptr;
}

// Builds the float gradient in a temporary and converts it.
template <class Dst, class Convert>
void gradient_through_float(Dst* dst, uint32_t width, uint32_t height, Pixel_Type type, Convert convert)
{
    Image_Data_Float gradient;
    // The float gradient may already own its array when it refuses the type, and the conversion
    // can fail as well, so the temporary is freed on both paths before the exception travels on.
    try {
        init_image_data_float_gradient(&gradient, width, height, type);
        convert(dst, &gradient);
    } catch (...) {
        free_image_data_float(&gradient);
        throw;
    }
    free_image_data_float(&gradient);
}

}  // namespace

// Stricter than named_channel_count: RGBA is refused along with Unknown although it has 4
// channels. As creation by type goes through here, it cannot make an RGBA image.
uint8_t get_pixel_type_channel_count(Pixel_Type type)
{
    switch (type) {
    case Pixel_Type::Y:
    case Pixel_Type::BGR:
    case Pixel_Type::RGB:
    case Pixel_Type::ABGR:
    case Pixel_Type::ARGB:
    case Pixel_Type::BGRA: return named_channel_count(type);
    default: throw "Invalide type";
    }
}

const char* get_pixel_type_name(Pixel_Type type)
{
    // Indexed by the numeric value of the type, so the order of the names has to follow the values
    // of the enumeration.
    static const char* const names[] = {"Unknown", "Y", "BGR", "RGB", "ABGR", "ARGB", "BGRA", "RGBA"};
    if (uint32_t(type) > 7)
        throw "Invalid pixel type";
    return names[uint32_t(type)];
}

void init_image_data_float(Image_Data_Float* image, uint32_t width, uint32_t height, Pixel_Type type)
{
    create_by_type(image, width, height, type, type);
}

void init_image_data_16b(Image_Data_16b* image, uint32_t width, uint32_t height, Pixel_Type type)
{
    // The type only sets the number of channels; the record itself says Unknown, so a printed
    // 16-bit image shows that name whatever it was created from.
    create_by_type(image, width, height, Pixel_Type::Unknown, type);
}

void init_image_data_8b(Image_Data_8b* image, uint32_t width, uint32_t height, Pixel_Type type)
{
    create_by_type(image, width, height, type, type);
}

void init_image_data_float_channels(Image_Data_Float* image, uint32_t width, uint32_t height, uint8_t channels)
{
    create_by_channels(image, width, height, channels);
}

void init_image_data_8b_channels(Image_Data_8b* image, uint32_t width, uint32_t height, uint8_t channels)
{
    create_by_channels(image, width, height, channels);
}

void init_image_data_float_gradient(Image_Data_Float* image, uint32_t width, uint32_t height, Pixel_Type type)
{
    // The array is allocated before the channel order is examined, so after a refused BGR or ABGR
    // the record still owns it and the caller has to free it. Unknown and RGBA already fail in
    // this call.
    init_image_data_float(image, width, height, type);
    if (type == Pixel_Type::BGR || type == Pixel_Type::ABGR)
        throw "Invalid channel type";
    if (width == 0 || height == 0)
        return;
    float* out = image->samples;
    for (uint32_t y = 0; y < height; ++y) {
        // Divided by the height rather than by height - 1, so the ramp starts at 0 and never
        // reaches 1: four rows give 0, 0.25, 0.5 and 0.75. The horizontal ramp works the same way.
        const float g = float(y) / float(height);
        for (uint32_t x = 0; x < width; ++x) {
            const float r = float(x) / float(width);
            // Green follows the rows, red the columns, blue stays 0 and alpha is 1. Y images take
            // the vertical ramp alone.
            switch (type) {
            case Pixel_Type::Y: *out++ = g; break;
            case Pixel_Type::RGB: *out++ = r; *out++ = g; *out++ = 0.0f; break;
            case Pixel_Type::ARGB: *out++ = 1.0f; *out++ = r; *out++ = g; *out++ = 0.0f; break;
            default: *out++ = 0.0f; *out++ = g; *out++ = r; *out++ = 1.0f; break;  // BGRA
            }
        }
    }
}

void init_image_data_16b_gradient(Image_Data_16b* image, uint32_t width, uint32_t height, Pixel_Type type)
{
    gradient_through_float(image, width, height, type, convert_image_data_float_to_16b);
}

void init_image_data_8b_gradient(Image_Data_8b* image, uint32_t width, uint32_t height, Pixel_Type type)
{
    gradient_through_float(image, width, height, type, convert_image_data_float_to_8b);
}

void convert_image_data_float_to_16b(Image_Data_16b* dst, const Image_Data_Float* src)
{
    // The destination is recorded as Unknown, as in init_image_data_16b, whereas the 8-bit
    // conversion keeps the source's type.
    convert_from_float(dst, src, Pixel_Type::Unknown, [](float s) { return scale_sample<uint16_t>(s, 65535.0); });
}

void convert_image_data_float_to_8b(Image_Data_8b* dst, const Image_Data_Float* src)
{
    convert_from_float(dst, src, src->pixel_type, [](float s) { return scale_sample<uint8_t>(s, 255.0); });
}

uint32_t get_image_data_float_sample_count(const Image_Data_Float* image) { return sample_count(image); }
uint32_t get_image_data_16b_sample_count(const Image_Data_16b* image) { return sample_count(image); }
uint32_t get_image_data_8b_sample_count(const Image_Data_8b* image) { return sample_count(image); }

uint32_t get_image_data_float_index(const Image_Data_Float* image, uint32_t x, uint32_t y)
{
    return float_or_16b_index(image, x, y);
}

uint32_t get_image_data_16b_index(const Image_Data_16b* image, uint32_t x, uint32_t y)
{
    return float_or_16b_index(image, x, y);
}

uint32_t get_image_data_8b_index(const Image_Data_8b* image, uint32_t x, uint32_t y)
{
    if (x >= image->width) {
        std::cout << "Index X invalid : " << x << std::endl;
        throw std::runtime_error("invalide x coord");
    }
    if (y >= image->height) {
        std::cout << "Index Y invalid : " << y << std::endl;
        throw std::runtime_error("invalid y coord");
    }
    return uint32_t((uint64_t(image->width) * y + x) * image->channels);
}

void get_image_data_float_rgb(const Image_Data_Float* image, uint32_t x, uint32_t y,
                              float* red, float* green, float* blue)
{
    // The index comes first, so a position outside the image is reported before an unsupported
    // pixel type.
    const uint32_t i = get_image_data_float_index(image, x, y);
    const Pixel_Type type = image->pixel_type;
    if (type != Pixel_Type::Y && type != Pixel_Type::BGR && type != Pixel_Type::ABGR)
        throw "Pixel type non support";
    require_matching_channels(image);
    const float* s = image->samples + i;
    switch (type) {
    case Pixel_Type::Y: *red = *green = *blue = s[0]; break;
    case Pixel_Type::BGR: *red = s[2]; *green = s[1]; *blue = s[0]; break;
    default: *red = s[3]; *green = s[2]; *blue = s[1]; break;  // ABGR
    }
}

// Returns red as well as storing it. A position outside the image raises std::runtime_error, but
// an unsupported type is thrown as a character string, so a caller handling both needs two catch
// clauses.
uint8_t get_image_data_8b_rgb(const Image_Data_8b* image, uint32_t x, uint32_t y,
                              uint8_t* red, uint8_t* green, uint8_t* blue)
{
    const uint32_t i = get_image_data_8b_index(image, x, y);
    const Pixel_Type type = image->pixel_type;
    // A count of 0 means Unknown or a value outside the enumeration. With those and ARGB gone, the
    // default branch below can only be ABGR.
    if (type == Pixel_Type::ARGB || named_channel_count(type) == 0)
        throw "Invalid pixel type";
    require_matching_channels(image);
    const uint8_t* s = image->samples + i;
    switch (type) {
    case Pixel_Type::Y: *red = *green = *blue = s[0]; break;
    case Pixel_Type::BGR:
    case Pixel_Type::BGRA: *red = s[2]; *green = s[1]; *blue = s[0]; break;
    case Pixel_Type::RGB:
    case Pixel_Type::RGBA: *red = s[0]; *green = s[1]; *blue = s[2]; break;
    default: *red = s[3]; *green = s[2]; *blue = s[1]; break;  // ABGR
    }
    return *red;
}

void extract_image_data_float_channel(const Image_Data_Float* src, Image_Data_Float* dst, uint8_t channel)
{
    extract_channel(src, dst, channel);
}

void extract_image_data_8b_channel(const Image_Data_8b* src, Image_Data_8b* dst, uint8_t channel)
{
    extract_channel(src, dst, channel);
}

void print_image_data_float(const Image_Data_Float* image)
{
    print_image(image, "Image Data Float b : ", [](float s) { std::cout << s; });
}

void print_image_data_16b(const Image_Data_16b* image)
{
    print_image(image, "Image Data 16 b : ", [](uint16_t s) { write_padded_integer(s); });
}

void print_image_data_8b(const Image_Data_8b* image)
{
    print_image(image, "Image Data 8 b : ", [](uint8_t s) { write_padded_integer(s); });
}

void free_image_data_float(Image_Data_Float* image) { free_image(image); }
void free_image_data_16b(Image_Data_16b* image) { free_image(image); }
void free_image_data_8b(Image_Data_8b* image) { free_image(image); }
