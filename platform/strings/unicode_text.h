// Conversions between the host's UTF-16, the exporter's 32-bit wide strings
// and UTF-8: the stand-in for the Core Foundation string calls the exporter
// makes elsewhere. Every function validates its input: an unpaired surrogate,
// a code point beyond U+10FFFF or malformed UTF-8 is either replaced by the
// loss character or, when none is given (0), makes the conversion fail.
#pragma once

#include <cstddef>
#include <string>

// UTF-32 (native order) to UTF-16 (native order).
bool utf32_to_utf16(const char32_t* text, size_t count, std::u16string& out, char16_t loss = 0);
// UTF-16 (native order) to UTF-8.
bool utf16_to_utf8(const char16_t* text, size_t count, std::string& out, char loss = 0);
// UTF-8 to UTF-16 (native order).
bool utf8_to_utf16(const char* text, size_t bytes, std::u16string& out, char16_t loss = 0);
// UTF-16 (native order) to UTF-32.
bool utf16_to_utf32(const char16_t* text, size_t count, std::u32string& out, char32_t loss = 0);

// The same, with '?' for what cannot be converted.
std::string to_utf8(const std::u16string& text);
std::u16string to_utf16(const std::string& text);

// Units before the first zero unit, scanning at most limit units; limit when
// there is none.
size_t utf16_length(const char16_t* text, size_t limit);

// Largest UTF-8 size of count UTF-16 units (a unit never needs more than 3 bytes).
inline size_t utf8_max_size_for_utf16(size_t count) { return count * 3; }
