/*
 * Converts text between wide strings, UTF-8 and UTF-16, keeping one unit of a bounded destination
 * for the terminator. The copies from wide and C strings and the append cut text that is too long,
 * while utf8_to_utf16 refuses it and leaves the destination as it was. The little-endian reader
 * first gathers units, then hands them to utf16_to_utf8_string.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "exporter_instance.h"
#include "unicode_text.h"

static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32");

void copy_wide_to_utf16(const wchar_t* source, Sdk_Utf16* destination, size_t capacity) {
    if (capacity == 0) return;
    const size_t n = wcslen(source);
    std::u16string units;
    // The cast is valid only because the assertion above fixes wchar_t at four bytes.
    utf32_to_utf16(reinterpret_cast<const char32_t*>(source), n, units, u'?');
    // One character gives one unit for every text the exporter holds; the
    // bound keeps a longer conversion inside the field all the same.
    const size_t count = std::min({units.size(), n, capacity - 1});
    memcpy(destination, units.data(), count * sizeof(Sdk_Utf16));
    destination[count] = 0;
}

void copy_c_string(char* destination, size_t capacity, const char* source) {
    if (capacity == 0) return;
    size_t n = strnlen(source, capacity - 1);
    memcpy(destination, source, n);
    destination[n] = 0;
}

wchar_t* append_wide_string(wchar_t* destination, size_t capacity, const wchar_t* source) {
    // A destination with no terminator within capacity gives at == capacity, so nothing is
    // appended or written.
    size_t at = wcsnlen(destination, capacity);
    while (at + 1 < capacity && *source) destination[at++] = *source++;
    if (at < capacity) destination[at] = 0;
    return destination;
}

bool utf8_to_utf16(const char* text, Sdk_Utf16* destination, uint32_t capacity) {
    std::u16string units;
    if (!utf8_to_utf16(text, strlen(text), units)) return false;
    // Equality is refused too: three units need a capacity of four.
    if (units.size() >= capacity) return false;
    memcpy(destination, units.data(), units.size() * sizeof(Sdk_Utf16));
    destination[units.size()] = 0;
    return true;
}

std::string utf16_to_utf8_string(const Sdk_Utf16* source) {
    std::string out;
    utf16_to_utf8(source, utf16_length(source, SIZE_MAX), out, '?');
    return out;
}

std::string utf16le_to_utf8_string(const char16_t* source) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    std::u16string units;
    for (size_t i = 0;; i += 2) {
        // Joining bytes, low one first, works at any alignment and host byte order: 0x41, 0x00
        // gives 0x0041.
        const char16_t unit = char16_t(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    std::string out = utf16_to_utf8_string(units.c_str());
    std::printf("Res buffer : %s\n", out.c_str());
    return out;
}
