// The exporter's texts on their way to the host, and the Unicode stand-in
// beneath them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exporter_instance.h"
#include "unicode_text.h"

namespace {

TEST(Text, WideToUtf16) {
    Sdk_Utf16 out[8];
    // The fill shows where writing stopped: a unit never written reads 0x5A5A.
    memset(out, 0x5A, sizeof out);
    copy_wide_to_utf16(L"", out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x5A5A) << "an empty text is a single zero unit";

    copy_wide_to_utf16(L"D\u00e9j\u00e0", out);
    const char16_t expect[] = u"D\u00e9j\u00e0";
    // sizeof expect counts the closing zero, so four letters make five units and the terminator is
    // compared as well.
    EXPECT_EQ(memcmp(out, expect, sizeof expect), 0);

    copy_wide_to_utf16(L"longer than the field", out, 8);
    // Seven letters and the zero fill the eight units exactly.
    EXPECT_EQ(out[7], 0) << "the field's capacity bounds the copy";
}

TEST(Text, CStringAndWideAppendStayInside) {
    char small[4];
    copy_c_string(small, sizeof small, "ADBEVideoWidth");
    // Four bytes hold three letters and the zero, so the text is cut to fit.
    EXPECT_STREQ(small, "ADB");
    wchar_t wide[6] = L"ab";
    // The capacity counts the whole destination, not the space left: 6 units minus the 2 in use
    // and 1 for the zero leave room for "cde". The returned pointer is the destination.
    EXPECT_EQ(append_wide_string(wide, 6, L"cdefgh"), wide);
    EXPECT_STREQ(wide, L"abcde");
}

TEST(Text, Utf8ToUtf16NeedsRoomForTheZeroAndText) {
    Sdk_Utf16 out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(utf8_to_utf16("abcd", out, 4)) << "capacity equal to the length";
    EXPECT_EQ(out[0], 9) << "nothing written";
    // Three bytes of UTF-8 become two units, which fit in four with their zero.
    EXPECT_TRUE(utf8_to_utf16("a\xc3\xa9", out, 4));
    EXPECT_EQ(std::u16string(out), u"a\u00e9");
    // Bytes that are not UTF-8 leave the destination as it was.
    for (const char* bad : {"a\xff", "\xc0\xaf", "\xe6\xbc", "\xed\xa0\x80"}) {
        // The array is refilled in every round. In "a\xff" the first byte is good, so the test
        // also fails if the text is written before the whole of it has been checked.
        const Sdk_Utf16 before[4] = {7, 7, 7, 7};
        memcpy(out, before, sizeof out);
        EXPECT_FALSE(utf8_to_utf16(bad, out, 4)) << bad;
        EXPECT_EQ(memcmp(out, before, sizeof out), 0) << bad;
    }
}

TEST(Text, Utf16ToUtf8InHostAndLittleEndianOrder) {
    // The lone 0xD800 is followed by another high surrogate, the first half of a real pair. It
    // must become one '?' without swallowing that half.
    const std::u16string text = u"h\u00e9\xD800\U0001F3AC!";
    const std::string expect = "h\xc3\xa9?\xf0\x9f\x8e\xac!";
    EXPECT_EQ(utf16_to_utf8_string(text.c_str()), expect);
    // The same units laid out little-endian byte by byte, whatever the host.
    std::vector<char16_t> stored(text.size() + 1);
    auto* bytes = reinterpret_cast<unsigned char*>(stored.data());
    for (size_t i = 0; i < text.size(); ++i) {
        // The low byte goes first: 0x00E9 is stored as E9 00.
        bytes[2 * i] = uint8_t(text[i]);
        bytes[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(utf16le_to_utf8_string(stored.data()), expect);
    // The printed line is part of the expected behaviour of this conversion; it repeats the
    // converted text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Res buffer : " + expect + "\n");
}

TEST(Unicode, RoundTripsAndRefusesWhatIsNotText) {
    const std::u32string text = U"caf\u00e9 \u6f22 \U0001F3AC end";
    std::u16string u16;
    ASSERT_TRUE(utf32_to_utf16(text.data(), text.size(), u16));
    EXPECT_EQ(u16.size(), text.size() + 1) << "one surrogate pair";
    std::string u8;
    ASSERT_TRUE(utf16_to_utf8(u16.data(), u16.size(), u8));
    EXPECT_EQ(u8, "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x8e\xac end");
    std::u16string back;
    ASSERT_TRUE(utf8_to_utf16(u8.data(), u8.size(), back));
    EXPECT_EQ(back, u16);
    std::u32string back32;
    ASSERT_TRUE(utf16_to_utf32(back.data(), back.size(), back32));
    EXPECT_EQ(back32, text);

    // Unpaired surrogates, reversed pairs, overlong forms, encoded
    // surrogates, code points beyond U+10FFFF, truncated sequences.
    const std::u16string bad16[] = {u"\xD800", u"a\xDC00", std::u16string{0xDC00, 0xD800},
                                    std::u16string{0xDC00, 0xDC00}};
    for (const auto& s : bad16) {
        EXPECT_FALSE(utf16_to_utf8(s.data(), s.size(), u8));
        // With a replacement character the same input succeeds, and '?' stands in for what cannot
        // be converted.
        EXPECT_TRUE(utf16_to_utf8(s.data(), s.size(), u8, '?'));
        EXPECT_NE(u8.find('?'), std::string::npos);
    }
    const std::string bad8[] = {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\xbc", "\x80", "\xff"};
    for (const auto& s : bad8) EXPECT_FALSE(utf8_to_utf16(s.data(), s.size(), back)) << s;
    const char32_t bad32[] = {0x110000, 0xD800};
    for (char32_t c : bad32) EXPECT_FALSE(utf32_to_utf16(&c, 1, u16));
    // The limit bounds the search: with 2 it ends before the zero is reached, with 9 the zero ends
    // it at 3.
    EXPECT_EQ(utf16_length(u"abc", 2), 2u);
    EXPECT_EQ(utf16_length(u"abc", 9), 3u);
}

}  // namespace
