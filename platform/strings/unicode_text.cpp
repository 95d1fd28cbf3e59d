/*
 * Converts text between UTF-8, UTF-16 and UTF-32 one code point at a time. The decoders read a
 * scalar, move the caller's index past it and reject bad input, so the encoders can assume a valid
 * scalar and do no checking of their own. Each conversion clears its output first. On rejected
 * input it either appends the loss character and carries on or returns false, which leaves the
 * part converted so far in the output.
 */
#include "unicode_text.h"

namespace {

bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 becomes 0xF600 here; its top ten bits, 0x3D, give 0xD83D and its low ten bits,
        // 0x200, give 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 gives 0xC3 0xA9: the top bits go into the lead byte, the low six into the
        // continuation byte.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one scalar at text[i]; returns false (and steps over one unit) for
// an unpaired surrogate.
bool next_utf16(const char16_t* text, size_t count, size_t& i, char32_t& c) {
    // The index moves before any check, so a rejected unit is already consumed and the callers'
    // loops cannot stall.
    char16_t u = text[i++];
    if (u < 0xD800 || u > 0xDFFF) {
        c = u;
        return true;
    }
    // A high surrogate at the end of the text fails on the bounds test. When the next unit is not
    // a low surrogate it stays unread, to be decoded by the next call.
    if (u <= 0xDBFF && i < count && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i]) - 0xDC00);
        ++i;
        return true;
    }
    return false;
}

// Decodes one scalar at text[i]; returns false (and steps over one byte) for
// a malformed, overlong or surrogate sequence.
bool next_utf8(const unsigned char* text, size_t bytes, size_t& i, char32_t& c) {
    unsigned char b = text[i];
    size_t extra;
    // Smallest value that needs this sequence length. 0xC0 0x80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t min;
    if (b < 0x80) {
        c = b;
        ++i;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1, min = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, min = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, min = 0x10000, c = b & 0x07;
    } else {
        ++i;
        return false;
    }
    // Callers keep i below bytes, so the subtraction cannot wrap. With two bytes left and a
    // three-byte lead, 2 <= 2 rejects before anything past the end is read.
    if (bytes - i <= extra) {
        ++i;
        return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
        if ((text[i + k] & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        c = (c << 6) | (text[i + k] & 0x3F);
    }
    if (c < min || !is_scalar(c)) {
        ++i;
        return false;
    }
    i += extra + 1;
    return true;
}

}  // namespace

bool utf32_to_utf16(const char32_t* text, size_t count, std::u16string& out, char16_t loss) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        if (is_scalar(text[i])) {
            append_utf16(out, text[i]);
        } else if (loss) {
            out.push_back(loss);
        } else {
            return false;
        }
    }
    return true;
}

bool utf16_to_utf8(const char16_t* text, size_t count, std::string& out, char loss) {
    out.clear();
    for (size_t i = 0; i < count;) {
        char32_t c;
        if (next_utf16(text, count, i, c)) {
            append_utf8(out, c);
        } else if (loss) {
            // The loss character goes in as a single byte, so it has to be ASCII for the output to
            // stay valid UTF-8.
            out.push_back(loss);
        } else {
            return false;
        }
    }
    return true;
}

bool utf8_to_utf16(const char* text, size_t bytes, std::u16string& out, char16_t loss) {
    out.clear();
    auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < bytes;) {
        char32_t c;
        if (next_utf8(p, bytes, i, c)) {
            append_utf16(out, c);
        } else if (loss) {
            out.push_back(loss);
        } else {
            return false;
        }
    }
    return true;
}

bool utf16_to_utf32(const char16_t* text, size_t count, std::u32string& out, char32_t loss) {
    out.clear();
    for (size_t i = 0; i < count;) {
        char32_t c;
        if (next_utf16(text, count, i, c)) {
            out.push_back(c);
        } else if (loss) {
            out.push_back(loss);
        } else {
            return false;
        }
    }
    return true;
}

// The limit is tested before the unit is read, so text need not be terminated within limit units.
size_t utf16_length(const char16_t* text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

// The result can be ignored: with a nonzero loss character the conversion has no path that returns
// false.
std::string to_utf8(const std::u16string& text) {
    std::string out;
    utf16_to_utf8(text.data(), text.size(), out, '?');
    return out;
}

std::u16string to_utf16(const std::string& text) {
    std::u16string out;
    utf8_to_utf16(text.data(), text.size(), out, u'?');
    return out;
}
